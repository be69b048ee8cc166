// The addresses of live video of doors and of recorded video of events.

#include "support/CommandTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace nimbra::test {
namespace {

using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr char kLive[] = "GetLiveVideoInfo";
constexpr char kPlay[] = "GetPlayVideoInfo";
constexpr char kEventTime[] = "&EventTime=2026-03-04 05:06:07";
constexpr char kEventSeconds[] = "1772600767";
constexpr char kEventSecondsAndPlayback[] = "1772630767";

class Video : public CommandTest
{
protected:
    explicit Video(const std::string &timeZone = "UTC0") : CommandTest({}, timeZone) {}

    /// Adds a recorder and a channel, both with number `no`, at the door with that number.
    void AddCamera(int no, int type, int channel, const std::string &cameraId = "")
    {
        const std::string number = std::to_string(no);
        panel_.Run("INSERT INTO DVR VALUES (" + number + ", 'Rec', " + std::to_string(type) +
                   ", '10.0.0.9', 554, 'u', 'p');"
                   "INSERT INTO DVRChannel VALUES (" +
                   number + ", " + number + ", " + number + ", " + std::to_string(channel) + ", '" +
                   cameraId + "')");
    }

    /// The address in an answer: the text between the double quotes.
    static std::string UrlOf(const std::string &answer)
    {
        const std::size_t begin = answer.find("&Url=\"");
        if (begin == std::string::npos || answer.back() != '"')
            return "(no address) " + answer;
        return answer.substr(begin + 6, answer.size() - begin - 7);
    }

    std::string PlayUrl(int videoTag, const std::string &keys)
    {
        return UrlOf(Ask("GetPlayVideoInfo?VideoTag=" + std::to_string(videoTag) + keys));
    }
};

class VideoTwoHoursAhead : public Video
{
protected:
    VideoTwoHoursAhead() : Video("AHEAD-2") {}
};

/// An answer about a recorder of the sample panel.
std::string Answer(const std::string &command, const panel::SampleRecorder &recorder, int channel,
                   const std::string &path)
{
    const std::string port = std::to_string(recorder.LivePort);
    return command + "Response?Result=0&Name=" + recorder.Name +
           "&Type=" + std::to_string(recorder.Type) + "&Address=" + recorder.Address +
           "&Port=" + port + "&Username=" + recorder.Username + "&Password=" + recorder.Password +
           "&Channel=" + std::to_string(channel) + "&Url=\"rtsp://" + recorder.Username + ":" +
           recorder.Password + "@" + recorder.Address + ":" + port + "/" + path + "\"";
}

/// The path after the address of the recorder, by type from 0. The sample panel has channel n at
/// door n, on a recorder of type n - 1.
constexpr std::array<const char *, 7> kLivePaths = {"chID=1",
                                                    "chID=2",
                                                    "chID=3&streamType=main",
                                                    "live/main0",
                                                    "cam-gate-04?stream=0",
                                                    "chID=6&streamType=main",
                                                    "chID=12"};

constexpr std::array<const char *, 7> kPlayPaths = {
    "chID=1&date=2026-03-04&time=05:06:07",
    "chID=2&date=2026-03-04&time=05:06:07",
    "chID=3&date=2026-03-04&time=05:06:07&timelen=30&streamType=main",
    "playback1?Pb_start_time=1772600767&Pb_end_time=1772630767&Pb_direction=Forward&Pb_speed=1",
    "cam-gate-04?stream=0&pos=2026-03-04T05:06:07",
    "chID=6&date=2026-03-04&time=05:06:07&timelen=30&streamType=main",
    "chID=12&date=2026-03-04&time=05:06:07"};

TEST_F(Video, LiveAddressFollowsRecorderType)
{
    for (std::size_t type = 0; type < kLivePaths.size(); ++type) {
        const std::string door = std::to_string(type + 1);
        EXPECT_EQ(Ask("GetLiveVideoInfo?DoorNo=" + door),
                  Answer(kLive, panel::kRecorders[type], panel::kChannels[type].Channel,
                         kLivePaths[type]));
    }
}

TEST_F(Video, PlaybackAddressFollowsRecorderType)
{
    for (std::size_t type = 0; type < kPlayPaths.size(); ++type) {
        const std::string tag = std::to_string(type + 1);
        EXPECT_EQ(Ask("GetPlayVideoInfo?VideoTag=" + tag + kEventTime),
                  Answer(kPlay, panel::kRecorders[type], panel::kChannels[type].Channel,
                         kPlayPaths[type]));
    }
}

TEST_F(Video, UnknownRecorderTypeHasPlainAddress)
{
    for (const int type : {-1, 7, 2147483647}) {
        const int no = 1000 + type % 100;
        AddCamera(no, type, 5);
        EXPECT_EQ(UrlOf(Ask("GetLiveVideoInfo?DoorNo=" + std::to_string(no))),
                  "rtsp://u:p@10.0.0.9:554/chID=5");
        EXPECT_EQ(PlayUrl(no, kEventTime),
                  "rtsp://u:p@10.0.0.9:554/chID=5&date=2026-03-04&time=05:06:07");
    }
}

TEST_F(Video, TypeThreeCountsLiveChannelsFromZeroAndPlaybackFromOne)
{
    struct Case
    {
        int Stored;
        const char *Live;
        const char *Play;
    };
    const Case cases[] = {{1, "main0", "playback1?"},
                          {16, "main15", "playback16?"},
                          {0, "main-1", "playback0?"},
                          {-2147483647 - 1, "main2147483647", "playback-2147483648?"}};
    int no = 50;
    for (const Case &c : cases) {
        AddCamera(++no, 3, c.Stored);
        EXPECT_EQ(UrlOf(Ask("GetLiveVideoInfo?DoorNo=" + std::to_string(no))),
                  std::string("rtsp://u:p@10.0.0.9:554/live/") + c.Live);
        EXPECT_THAT(PlayUrl(no, kEventTime),
                    StartsWith(std::string("rtsp://u:p@10.0.0.9:554/") + c.Play));
    }
}

TEST_F(Video, TypeFourIgnoresChannel)
{
    AddCamera(50, 4, 7, "cam/7?x=1");
    EXPECT_EQ(
        Ask("GetLiveVideoInfo?DoorNo=50"),
        "GetLiveVideoInfoResponse?Result=0&Name=Rec&Type=4&Address=10.0.0.9&Port=554"
        "&Username=u&Password=p&Channel=7&Url=\"rtsp://u:p@10.0.0.9:554/cam/7?x=1?stream=0\"");
    EXPECT_EQ(PlayUrl(50, kEventTime),
              "rtsp://u:p@10.0.0.9:554/cam/7?x=1?stream=0&pos=2026-03-04T05:06:07");
}

TEST_F(Video, DoorWithSeveralChannelsUsesFirst)
{
    panel_.Run("INSERT INTO DVRChannel VALUES (62, 2, 60, 22, ''), (61, 3, 60, 21, ''),"
               " (63, 1, 60, 23, '')");
    EXPECT_EQ(Ask("GetLiveVideoInfo?DoorNo=60"),
              Answer(kLive, panel::kRecorders[2], 21, "chID=21&streamType=main"));
}

TEST_F(Video, PlaybackIsFoundByChannelNumberNotByDoor)
{
    // Channel 9 is at no door, channel 8 is at door 1.
    EXPECT_EQ(PlayUrl(9, kEventTime),
              std::string("rtsp://admin:s3-Dock@192.168.77.104:554/playback2?Pb_start_time=") +
                  kEventSeconds + "&Pb_end_time=" + kEventSecondsAndPlayback +
                  "&Pb_direction=Forward&Pb_speed=1");
    EXPECT_EQ(PlayUrl(8, kEventTime),
              "rtsp://viewer:s2-Office@192.168.77.103:8554/chID=8&date=2026-03-04&time=05:06:07"
              "&timelen=30&streamType=main");
    EXPECT_EQ(Ask("GetLiveVideoInfo?DoorNo=9"), "GetLiveVideoInfoResponse?Result=1");
}

TEST_F(Video, RequestWithoutKeysReadsNumberZero)
{
    ExpectFails("GetLiveVideoInfo?");
    ExpectFails("GetPlayVideoInfo?");
    AddCamera(0, 0, 3);
    for (const char *keys : {"", "DoorNo=", "DoorNo=none", "DoorNo"})
        EXPECT_EQ(UrlOf(Ask(std::string("GetLiveVideoInfo?") + keys)),
                  "rtsp://u:p@10.0.0.9:554/chID=3");
    EXPECT_EQ(UrlOf(Ask("GetPlayVideoInfo?")),
              "rtsp://u:p@10.0.0.9:554/chID=3&date=1970-01-01&time=00:00:00");
}

TEST_F(Video, KeysAreReadInAnyCaseAndUnknownOnesLogged)
{
    EXPECT_EQ(Ask("getlivevideoinfo?DOORNO=1&VideoTag=2&Colour=blue"),
              Answer(kLive, panel::kRecorders[0], 1, kLivePaths[0]));
    EXPECT_TRUE(agent_.WaitForMessage("ClientWorker.cpp", kLive, "Invalid Token: VideoTag"));
    EXPECT_TRUE(agent_.WaitForMessage("ClientWorker.cpp", kLive, "Invalid Token: Colour"));
    EXPECT_EQ(Ask("GETPLAYVIDEOINFO?DoorNo=4&eventtime=2026-03-04 05:06:07&videotag=1"),
              Answer(kPlay, panel::kRecorders[0], 1, kPlayPaths[0]));
    EXPECT_TRUE(agent_.WaitForMessage("ClientWorker.cpp", kPlay, "Invalid Token: DoorNo"));
}

TEST_F(Video, PlaybackTimesUseLow32Bits)
{
    struct Case
    {
        const char *Keys;
        const char *Date;
        const char *Clock;
        const char *Seconds;
        const char *End;
    };
    // A text without numbers is the day before the first of the month before the year 0; its low 32
    // bits are used.
    const Case cases[] = {
        {"", "1970-01-01", "00:00:00", "0", "30000"},
        {"&EventTime=garbage", "1905-05-05", "18:35:44", "-2040441856", "-2040411856"},
        {"&EventTime=1969-12-31 23:59:59", "1969-12-31", "23:59:59", "-1", "29999"},
        {"&EventTime=2038-01-19 03:14:07", "2038-01-19", "03:14:07", "2147483647", "-2147453649"},
    };
    for (const Case &c : cases) {
        const std::string date = c.Date;
        const std::string clock = c.Clock;
        EXPECT_EQ(PlayUrl(1, c.Keys), "rtsp://stream:s0-Lobby@192.168.77.101:554/chID=1&date=" +
                                          date + "&time=" + clock);
        EXPECT_EQ(PlayUrl(5, c.Keys),
                  "rtsp://gate:s4-Gate@nvr-gate.local:554/cam-gate-04?stream=0&pos=" + date + "T" +
                      clock);
        EXPECT_EQ(PlayUrl(4, c.Keys),
                  std::string("rtsp://admin:s3-Dock@192.168.77.104:554/playback1?Pb_start_time=") +
                      c.Seconds + "&Pb_end_time=" + c.End + "&Pb_direction=Forward&Pb_speed=1");
    }
}

TEST_F(VideoTwoHoursAhead, LocalTimeOfRequestIsWrittenAsUtc)
{
    EXPECT_EQ(PlayUrl(1, "&EventTime=2026-03-04 10:00:00"),
              "rtsp://stream:s0-Lobby@192.168.77.101:554/chID=1&date=2026-03-04&time=08:00:00");
    EXPECT_EQ(PlayUrl(1, "&EventTime=2026-01-01 01:30:00"),
              "rtsp://stream:s0-Lobby@192.168.77.101:554/chID=1&date=2025-12-31&time=23:30:00");
    EXPECT_EQ(PlayUrl(1, ""),
              "rtsp://stream:s0-Lobby@192.168.77.101:554/chID=1&date=1970-01-01&time=00:00:00");
}

TEST_F(Video, NullColumnsReadAsEmptyAndZero)
{
    panel_.Run("INSERT INTO DVR (No) VALUES (50); INSERT INTO DVRChannel (No, DvrNo, DoorNo)"
               " VALUES (50, 50, 50)");
    EXPECT_EQ(Ask("GetLiveVideoInfo?DoorNo=50"),
              "GetLiveVideoInfoResponse?Result=0&Name=&Type=0&Address=&Port=0&Username=&Password="
              "&Channel=0&Url=\"rtsp://:@:0/chID=0\"");
    EXPECT_EQ(Ask("GetPlayVideoInfo?VideoTag=50"),
              "GetPlayVideoInfoResponse?Result=0&Name=&Type=0&Address=&Port=0&Username=&Password="
              "&Channel=0&Url=\"rtsp://:@:0/chID=0&date=1970-01-01&time=00:00:00\"");
}

TEST_F(Video, TextsAreReturnedUnchanged)
{
    AddCamera(50, 4, 1);
    panel_.Run(R"(UPDATE DVR SET Name='A "B" &C=%s%n', HttpID='u@"x', HttpPassword='p&q=''%d'
                  WHERE No=50; UPDATE DVRChannel SET CameraID='"quoted" %99999d' WHERE No=50)");
    EXPECT_EQ(Ask("GetLiveVideoInfo?DoorNo=50"),
              R"(GetLiveVideoInfoResponse?Result=0&Name=A "B" &C=%s%n&Type=4&Address=10.0.0.9)"
              R"(&Port=554&Username=u@"x&Password=p&q='%d&Channel=1)"
              R"(&Url="rtsp://u@"x:p&q='%d@10.0.0.9:554/"quoted" %99999d?stream=0")");
}

TEST_F(Video, TextsAreCutAtFieldWidthAndLongestAddressFits)
{
    AddCamera(50, 3, -2147483647 - 1);
    panel_.Run("UPDATE DVR SET Name=printf('%.*c', 40, 'n'), IP=printf('%.*c', 40, 'i'),"
               " HttpID=printf('%.*c', 40, 'u'), HttpPassword=printf('%.*c', 80, 'p'),"
               " LivePort=-2147483648 WHERE No=50;"
               "UPDATE DVRChannel SET CameraID=printf('%.*c', 80, 'c') WHERE No=50");
    const std::string user(32, 'u');
    const std::string password(68, 'p');
    const std::string address(32, 'i');
    const std::string lead = "Response?Result=0&Name=" + std::string(32, 'n') + "&Type=";
    const std::string base = "rtsp://" + user + ":" + password + "@" + address + ":-2147483648/";
    const std::string rest = "&Address=" + address + "&Port=-2147483648&Username=" + user +
                             "&Password=" + password + "&Channel=-2147483648&Url=\"" + base;
    const std::string longest = "playback-2147483648?Pb_start_time=-2147483648"
                                "&Pb_end_time=-2147453648&Pb_direction=Forward&Pb_speed=1";
    ASSERT_EQ(base.size() + longest.size(), 255U);
    EXPECT_EQ(Ask("GetPlayVideoInfo?VideoTag=50&EventTime=1901-12-13 20:45:52"),
              kPlay + lead + "3" + rest + longest + "\"");

    panel_.Run("UPDATE DVR SET Type=4 WHERE No=50");
    EXPECT_EQ(Ask("GetLiveVideoInfo?DoorNo=50"),
              kLive + lead + "4" + rest + std::string(64, 'c') + "?stream=0\"");
}

TEST_F(Video, CommandsNeedLoginButNoRight)
{
    ManagementClient nobody = LoggedIn(panel::kNobody);
    EXPECT_EQ(nobody.Ask("GetLiveVideoInfo?DoorNo=1"),
              Answer(kLive, panel::kRecorders[0], 1, kLivePaths[0]));
    EXPECT_EQ(nobody.Ask(std::string("GetPlayVideoInfo?VideoTag=1") + kEventTime),
              Answer(kPlay, panel::kRecorders[0], 1, kPlayPaths[0]));

    ManagementClient other;
    other.SendLine("GetLiveVideoInfo?DoorNo=1");
    other.SendLine("GetPlayVideoInfo?VideoTag=1");
    EXPECT_EQ(other.Ask("Login?Username=x&Password=y"), "LoginResponse?Result=1");
    EXPECT_EQ(agent_.CountInLog("(): Invalid Message"), 2U);
}

TEST_F(Video, FailsForUnknownDoorTagAndRecorder)
{
    panel_.Run("INSERT INTO DVRChannel VALUES (70, 99, 70, 1, '')"); // its recorder does not exist
    for (const char *keys : {"DoorNo=8", "DoorNo=-1", "DoorNo=70"})
        ExpectFails(std::string("GetLiveVideoInfo?") + keys);
    for (const char *keys : {"VideoTag=10", "VideoTag=-1", "VideoTag=70"})
        ExpectFails(std::string("GetPlayVideoInfo?") + keys + kEventTime);
    EXPECT_EQ(agent_.CountInLog("DataManager.cpp"), 0U);
}

TEST_F(Video, FailsWithoutRecorderTables)
{
    panel_.Run("ALTER TABLE DVR RENAME TO Elsewhere");
    ExpectFails("GetLiveVideoInfo?DoorNo=1");
    ExpectFails("GetPlayVideoInfo?VideoTag=1");
    EXPECT_EQ(agent_.CountInLog("DataManager.cpp"), 0U);
    panel_.Run("ALTER TABLE Elsewhere RENAME TO DVR");
    EXPECT_EQ(Ask("GetLiveVideoInfo?DoorNo=1"),
              Answer(kLive, panel::kRecorders[0], 1, kLivePaths[0]));
}

TEST_F(Video, EachCommandFailsWhileDatabaseCannotBeOpened)
{
    ExpectNeedsDatabase("GetLiveVideoInfo?DoorNo=1");
    ExpectNeedsDatabase("GetPlayVideoInfo?VideoTag=1");
    EXPECT_EQ(Ask("GetLiveVideoInfo?DoorNo=1"),
              Answer(kLive, panel::kRecorders[0], 1, kLivePaths[0]));
}

TEST_F(Video, CommandsChangeNothing)
{
    const auto before = TestPanel::Dump(panel_.Paths().MainDatabase);
    const std::size_t calls = panel_.Calls().size();
    EXPECT_EQ(Ask("GetLiveVideoInfo?DoorNo=2"),
              Answer(kLive, panel::kRecorders[1], 2, kLivePaths[1]));
    EXPECT_EQ(Ask(std::string("GetPlayVideoInfo?VideoTag=2") + kEventTime),
              Answer(kPlay, panel::kRecorders[1], 2, kPlayPaths[1]));
    EXPECT_EQ(TestPanel::Dump(panel_.Paths().MainDatabase), before);
    EXPECT_THAT(panel_.Calls(), SizeIs(calls));
}

} // namespace
} // namespace nimbra::test
