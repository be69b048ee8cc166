// Every command of nimbractl against the real agent: what it prints is compared with the databases,
// what it changes is looked for there.

#include "support/Files.h"
#include "support/NimbractlTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace nimbra::test {

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using NimbractlCommands = NimbractlTest;

std::vector<std::string> EventFields()
{
    return {"EventNo",   "EventTime", "DeviceType", "DevicePort", "DeviceName",
            "EventCode", "CardNo",    "UserNo",     "UserName",   "VideoTag"};
}

std::vector<std::string> UserFields()
{
    return {"UserNo",    "FirstName", "MiddleName", "LastName", "PhoneNumber",
            "CellPhone", "Email",     "Ada",        "Exempt",   "ThreatLevel"};
}

std::vector<std::string> CardFields()
{
    return {"CardNo",     "UserNo",   "FormatNo",    "FormatName", "CardNumber", "KeyNumber",
            "CardStatus", "CardType", "NeverExpire", "ActDate",    "ExpDate"};
}

/// The columns that the fields above come from.
constexpr char kUserRows[] =
    "SELECT No, IFNULL(FirstName, ''), IFNULL(MiddleName, ''), LastName, IFNULL(Phone, ''), "
    "IFNULL(CellPhone, ''), substr(IFNULL(Email, ''), 1, 32), IFNULL(Ada, 0), IFNULL(Exempt, 0), "
    "IFNULL(ThreatLevel, 0) FROM User ";
constexpr char kCardRows[] =
    "SELECT C.No, C.UserNo, C.CardFormatNo, F.Name, IFNULL(C.CardNo, ''), IFNULL(KeyNumber, 0), "
    "IFNULL(CardStatus, 0), IFNULL(CardType, 0), IFNULL(NeverExpire, 0), "
    "date(IFNULL(ActDate, 0), 'unixepoch'), date(IFNULL(ExpDate, 0), 'unixepoch') "
    "FROM Card C JOIN CardFormat F ON F.No=C.CardFormatNo ";
constexpr char kDoorRows[] =
    "SELECT D.No, IFNULL(D.Name, ''), CASE WHEN R.No IS NULL THEN 0 "
    "WHEN IFNULL(D.DoorContactState, 0)=0 THEN IFNULL(R.RelayOn, 0)=1 "
    "ELSE IFNULL(R.RelayOn, 0)<>1 END "
    "FROM Door D LEFT JOIN RelayStatus R ON R.Type=3 AND R.No=D.No WHERE D.Disable=0 ";

std::vector<Row> EventRows(const std::string &condition)
{
    return TestPanel::Rows(
        panel::PanelPaths("/").LogDatabase,
        "SELECT No, datetime(Date, 'unixepoch'), Type, IFNULL(Port, 0), IFNULL(DeviceName, "
        "''), EventCode, IFNULL(CardNo, 0), IFNULL(UserNo, 0), IFNULL(UserName, "
        "''), IFNULL(Res1, 0) FROM Log " +
            condition);
}

TEST_F(NimbractlCommands, DoorsAreListedAndShownAsTheDatabaseHasThem)
{
    const std::vector<std::string> fields = {"DoorNo", "Name", "Status"};
    const std::vector<Row> all = panel_.Rows(std::string(kDoorRows) + "ORDER BY D.No");
    ASSERT_GT(all.size(), 3U);
    EXPECT_EQ(RowsOf(CtlJson({"doors", "list"}), fields), all);
    EXPECT_EQ(RowsOf(CtlJson({"doors", "list", "--offset", "1", "--limit", "2"}), fields),
              std::vector<Row>(all.begin() + 1, all.begin() + 3));
    EXPECT_EQ(RowsOf(CtlJson({"doors", "list", "--name", "OFFICE"}), fields),
              panel_.Rows(std::string(kDoorRows) + "AND D.Name LIKE '%office%' ORDER BY D.No"));
    EXPECT_EQ(RowsOf(CtlJson({"doors", "show", "2"}), fields),
              panel_.Rows(std::string(kDoorRows) + "AND D.No=2"));
    ExpectCtlFails({"doors", "show", "4"}, 1, "no such door");
}

TEST_F(NimbractlCommands, DoorsAreLockedAndUnlockedThroughTheCommandTool)
{
    const auto lastCall = [this] {
        const std::vector<panel::Call> calls = panel_.Calls();
        const auto found = std::find_if(calls.rbegin(), calls.rend(),
                                        [](const panel::Call &call) { return call[0] == "door"; });
        return found == calls.rend() ? panel::Call{} : *found;
    };
    EXPECT_EQ(CtlJson({"doors", "unlock", "1"}), json({{"DoorNo", 1}, {"Status", 1}}));
    EXPECT_EQ(lastCall(), (panel::Call{"door", "1", "unlocked"}));
    EXPECT_EQ(CtlJson({"doors", "lock", "1"}), json({{"DoorNo", 1}, {"Status", 0}}));
    EXPECT_EQ(lastCall(), (panel::Call{"door", "1", "locked"}));
    EXPECT_EQ(CtlJson({"doors", "hold", "2"})["DoorNo"], 2);
    EXPECT_EQ(lastCall(), (panel::Call{"door", "2", "m_unlock"}));
    EXPECT_EQ(Audited(), (std::vector<std::string>{"11212", "11213", "11212"}));
}

TEST_F(NimbractlCommands, DoorWithoutLockIsNotSwitched)
{
    ExpectCtlFails({"doors", "unlock", "99"}, 1, "no lock for this door");
    EXPECT_EQ(Audited(), std::vector<std::string>{});
}

TEST_F(NimbractlCommands, OutputsAreReadAndSwitched)
{
    const auto relay = [this] {
        return panel_.Value("SELECT RelayOn FROM RelayStatus WHERE Type=2 AND No=1");
    };
    EXPECT_EQ(CtlJson({"outputs", "get", "2"}), json({{"OutputNo", 2}, {"Status", 1}}));
    EXPECT_EQ(CtlJson({"outputs", "on", "1"}), json({{"OutputNo", 1}, {"Status", 1}}));
    EXPECT_EQ(relay(), "1");
    EXPECT_EQ(CtlJson({"outputs", "off", "1"}), json({{"OutputNo", 1}, {"Status", 0}}));
    EXPECT_EQ(relay(), "0");
    EXPECT_EQ(Audited(), (std::vector<std::string>{"11415", "11415"}));
    ExpectCtlFails({"outputs", "on", "99"}, 1, "no such output");
    EXPECT_EQ(Audited().size(), 2U);
}

TEST_F(NimbractlCommands, EventsAreListedNewestFirstWithTheirDescriptions)
{
    const json events = CtlJson({"events", "list"});
    EXPECT_EQ(RowsOf(events, EventFields()), EventRows("ORDER BY No DESC"));
    std::map<std::string, std::string> names;
    for (const Row &row :
         panel_.Rows("SELECT EventCode, substr(IFNULL(Name, ''), 1, 64) FROM EventCode"))
        names[row[0]] = row[1];
    for (const Row &row : RowsOf(events, {"EventCode", "EventDesc"}))
        EXPECT_EQ(row[1], names[row[0]]);
    EXPECT_EQ(RowsOf(CtlJson({"events", "show", "7"}), EventFields()), EventRows("WHERE No=7"));
    ExpectCtlFails({"events", "show", "9999"}, 1, "no such event");
}

TEST_F(NimbractlCommands, EventsAreFilteredByTimeDoorUserAndCode)
{
    const auto list = [](std::vector<std::string> filters) {
        filters.insert(filters.begin(), {"events", "list"});
        return RowsOf(CtlJson(filters), EventFields());
    };
    const auto rows = [](const std::string &condition) {
        std::vector<Row> found = EventRows("WHERE " + condition + " ORDER BY No DESC");
        EXPECT_FALSE(found.empty()) << condition;
        return found;
    };
    EXPECT_EQ(list({"--from", "2026-01-01 01:30", "--to", "2026-01-01T01:36:00"}),
              rows("Date BETWEEN strftime('%s', '2026-01-01 01:30:00') AND strftime('%s', "
                   "'2026-01-01 01:36:00')"));
    EXPECT_EQ(list({"--to", "2026-01-01"}), rows("Date < strftime('%s', '2026-01-02')"));
    EXPECT_EQ(list({"--door", "1"}), rows("Port=1 AND DeviceName='Front Entrance'"));
    EXPECT_EQ(list({"--door", "lobby"}), rows("DeviceName LIKE '%lobby%'"));
    EXPECT_EQ(list({"--code", "10001", "--limit", "2"}),
              rows("No IN (SELECT No FROM Log WHERE EventCode=10001 ORDER BY No DESC LIMIT 2)"));
    EXPECT_EQ(list({"--user-no", "8", "--user-name", "hugo"}), rows("UserNo=8"));
    EXPECT_EQ(list({"--card", "6"}), rows("CardNo=6"));
    ExpectCtlFails({"events", "list", "--code", "77"}, 1, "no such events");
    EXPECT_EQ(list({"--from", "2026-1-1", "--to", "2026-1-1"}), list({"--to", "2026-01-01"}));
    ExpectCtlFails({"events", "list", "--door", "0"}, 2, "There is no door 0.");
    ExpectCtlFails({"events", "list", "--door", "99999999999"}, 2, "There is no door 99999999999.");
    // A name that no filter can hold is left out.
    panel_.Run("UPDATE Door SET Name='R&D' WHERE No=1");
    EXPECT_EQ(list({"--door", "1"}), rows("Port=1"));
}

TEST_F(NimbractlCommands, FollowPrintsNewEventsOldestFirst)
{
    // Each command of another login is an event.
    EXPECT_EQ(RunCtl({"outputs", "on", "1"}).Status, 0);
    std::vector<std::string> command = {"sh", "-c", "exec \"$@\" > /tmp/followed", "sh"};
    const std::vector<std::string> ctl =
        CtlCommand({"events", "follow", "--code", "11415", "--last", "1", "--count", "3",
                    "--interval", "0.2", "-o", "json"});
    command.insert(command.end(), ctl.begin(), ctl.end());
    ProgramResult followed{};
    std::thread follower([&followed, &command] { followed = RunProgram(command); });
    EXPECT_TRUE(
        WaitUntil([] { return ReadFile("/tmp/followed").find("11415") != std::string::npos; }));
    EXPECT_EQ(RunCtl({"outputs", "off", "1"}).Status, 0);
    EXPECT_EQ(RunCtl({"outputs", "off", "2"}).Status, 0);
    follower.join();
    EXPECT_EQ(followed.Status, 0) << followed.Output;
    std::vector<Row> rows;
    std::istringstream lines(ReadFile("/tmp/followed"));
    for (std::string line; std::getline(lines, line);)
        rows.push_back(RowsOf(json::parse(line), EventFields()).at(0));
    EXPECT_EQ(rows, EventRows("WHERE EventCode=11415 AND No>60 ORDER BY No"));
}

TEST_F(NimbractlCommands, EventCodesFormatsAndLevelsAreThoseOfTheDatabase)
{
    EXPECT_EQ(
        RowsOf(CtlJson({"event-codes"}), {"Code", "Desc"}),
        panel_.Rows(
            "SELECT EventCode, substr(IFNULL(Name, ''), 1, 64) FROM EventCode ORDER BY EventCode"));
    EXPECT_EQ(
        RowsOf(CtlJson({"event-codes", "--text", "door"}), {"Code", "Desc"}),
        panel_.Rows(
            "SELECT EventCode, Name FROM EventCode WHERE Name LIKE '%door%' ORDER BY EventCode"));
    EXPECT_EQ(CtlJson({"event-codes", "0"}), json({{"Code", 0}, {"Desc", "No event"}}));
    EXPECT_EQ(RowsOf(CtlJson({"formats"}), {"FormatNo", "Name", "Default"}),
              panel_.Rows("SELECT No, Name, IFNULL(IsDefault, 0) FROM CardFormat ORDER BY No"));
    EXPECT_EQ(CtlJson({"formats", "2"}),
              json({{"FormatNo", 2}, {"Name", "34-bit Wiegand"}, {"Default", 0}}));
    const std::string groups = "SELECT 2, No, Name FROM GroupTable WHERE GroupKind=5 ORDER BY No";
    std::vector<Row> both = panel_.Rows("SELECT 1, No, Name FROM AccessLevel ORDER BY No");
    for (const Row &row : panel_.Rows(groups))
        both.push_back(row);
    EXPECT_EQ(RowsOf(CtlJson({"levels"}), {"SelectType", "LevelNo", "Name"}), both);
    EXPECT_EQ(RowsOf(CtlJson({"levels", "--kind", "groups"}), {"SelectType", "LevelNo", "Name"}),
              panel_.Rows(groups));
    EXPECT_EQ(CtlJson({"levels", "--group", "3"}), json({{"LevelNo", 3}, {"Name", "Visitors"}}));
}

TEST_F(NimbractlCommands, ThreatLevelsAreListedAndSet)
{
    const auto inForce = [this] { return panel_.Value("SELECT ThreatStatus FROM Threat"); };
    EXPECT_EQ(RowsOf(CtlJson({"threat", "list"}), {"Level", "Desc"}),
              panel_.Rows("SELECT Level, ThreatName FROM ThreatLevel ORDER BY Level"));
    EXPECT_EQ(CtlJson({"threat", "list", "2"}), json({{"Level", 2}, {"Desc", "Guarded"}}));
    EXPECT_EQ(CtlJson({"threat", "get"})["ThreatLevel"].dump(), inForce());
    EXPECT_EQ(CtlJson({"threat", "set", "4"}), json({{"ThreatLevel", 4}}));
    EXPECT_EQ(inForce(), "4");
    ExpectCtlFails({"threat", "set", "9"}, 1, "no such threat level");
    EXPECT_EQ(inForce(), "4");
    EXPECT_EQ(CtlJson({"threat", "set", "9", "--force"}), json({{"ThreatLevel", 9}}));
}

TEST_F(NimbractlCommands, ThreatLevelIsSetWithoutRightToReadIt)
{
    panel_.Run("DELETE FROM UserRoleTable WHERE FormIndex=10 AND Authority=0");
    const ProgramResult result = RunProgram(
        CtlCommand({"threat", "set", "4"},
                   {"NIMBRA_HOST=127.0.0.1", "NIMBRA_USER=operator", "NIMBRA_PASSWORD=operate!1"}));
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output, "ThreatLevel  High\n");
    EXPECT_EQ(panel_.Value("SELECT ThreatStatus FROM Threat"), "4");
}

TEST_F(NimbractlCommands, NumbersWithLeadingZerosAreDecimal)
{
    EXPECT_EQ(CtlJson({"users", "show", "010"})["UserNo"], 10);
    EXPECT_EQ(CtlJson({"users", "list", "--limit", "010", "--offset", "01"}).size(), 10U);
    EXPECT_EQ(CtlJson({"--port", "09000", "--timeout", "015", "threat", "get"})["ThreatLevel"], 1);
    EXPECT_EQ(
        CtlJson({"cards", "levels", "set", "02", "005", "03", "--kind", "levels"})["AccessLevelNo"],
        json({5, 3}));
    EXPECT_EQ(CtlJson({"users", "delete", "0010"}), json({{"Result", 0}, {"UserNo", 10}}));
    EXPECT_EQ(panel_.Rows("SELECT No FROM User WHERE No IN (8, 10)"), std::vector<Row>({{"8"}}));
    ExpectCtlFails({"users", "delete", "0x0C"}, 2, "is no whole number");
    // The cards of nobody would be deleted.
    ExpectCtlFails({"users", "delete", "0"}, 2, "0 is not within 1 and 2147483647");
    ExpectCtlFails({"cards", "delete", "0"}, 2, "0 is not within 1 and 2147483647");
}

TEST_F(NimbractlCommands, UsersAreListedFilteredAndShown)
{
    EXPECT_EQ(RowsOf(CtlJson({"users", "list"}), UserFields()),
              panel_.Rows(std::string(kUserRows) + "ORDER BY No"));
    EXPECT_EQ(
        RowsOf(CtlJson({"users", "list", "--last-name", "ar", "--exempt", "1"}), UserFields()),
        panel_.Rows(std::string(kUserRows) +
                    "WHERE LastName LIKE '%ar%' AND Exempt=1 ORDER BY No"));
    EXPECT_EQ(RowsOf(CtlJson({"users", "show", "9"}), UserFields()),
              panel_.Rows(std::string(kUserRows) + "WHERE No=9"));
    ExpectCtlFails({"users", "show", "99"}, 1, "no such user");
}

TEST_F(NimbractlCommands, UserWithQuoteInNameIsAddedAndShownWithNumber)
{
    const json added = CtlJson({"users", "add", "--first-name", "Conan", "--last-name", "O'Brien",
                                "--email", "", "--phone", "555-0177", "--ada", "1"});
    EXPECT_EQ(RowsOf(added, UserFields()),
              panel_.Rows(std::string(kUserRows) +
                          "WHERE LastName='O''Brien' AND Phone='555-0177' AND Email='' AND Ada=1"));
    EXPECT_EQ(added["UserNo"], 13);
    EXPECT_EQ(RowsOf(CtlJson({"users", "list", "--last-name", "o'b"}), {"UserNo"}),
              (std::vector<Row>{{"13"}}));
    // Of namesakes, the new one is shown.
    EXPECT_EQ(
        CtlJson({"users", "add", "--first-name", "Conan", "--last-name", "O'Brien"})["UserNo"], 14);
}

TEST_F(NimbractlCommands, SettingAUserChangesOnlyWhatIsNamed)
{
    panel_.Run("UPDATE User SET FirstName='D''Arcy', MiddleName='100% _ = ?', Ada=1, Exempt=7 "
               "WHERE No=2");
    std::vector<Row> row = panel_.Rows(std::string(kUserRows) + "WHERE No=2");
    row[0][3] = "O'Hara";
    row[0][9] = "4";
    EXPECT_EQ(RowsOf(CtlJson({"users", "set", "2", "--last-name", "O'Hara", "--threat-level", "4"}),
                     UserFields()),
              row);
    EXPECT_EQ(panel_.Rows(std::string(kUserRows) + "WHERE No=2"), row);
    row[0][2] = "";
    EXPECT_EQ(RowsOf(CtlJson({"users", "set", "2", "--middle-name", ""}), UserFields()), row);
    EXPECT_EQ(Audited(), (std::vector<std::string>{"10303", "10303"}));
    ExpectCtlFails({"users", "set", "99", "--ada", "1"}, 1, "no such user");
}

TEST_F(NimbractlCommands, UserIsNotSetWhenOtherFieldsCannotBeKept)
{
    const std::string before = panel_.Value("SELECT Email FROM User WHERE No=9");
    ASSERT_GT(before.size(), 32U);
    ExpectCtlFails({"users", "set", "9", "--ada", "1"}, 2, "hold more of Email");
    EXPECT_EQ(panel_.Value("SELECT Email FROM User WHERE No=9"), before);
    EXPECT_EQ(CtlJson({"users", "set", "9", "--ada", "1", "--accept-cut"})["Email"],
              before.substr(0, 32));
    panel_.Run("UPDATE User SET FirstName='Salt & Pepper' WHERE No=3");
    ExpectCtlFails({"users", "set", "3", "--ada", "1"}, 2, "FirstName holds \"&\"");
    EXPECT_EQ(CtlJson({"users", "set", "3", "--first-name", "Salt"})["FirstName"], "Salt");
}

TEST_F(NimbractlCommands, UsersAreDeletedWithTheirCards)
{
    EXPECT_EQ(CtlJson({"users", "delete", "1"}), json({{"Result", 0}, {"UserNo", 1}}));
    EXPECT_EQ(panel_.Value("SELECT COUNT(*) FROM User WHERE No=1"), "0");
    EXPECT_EQ(panel_.Value("SELECT COUNT(*) FROM Card WHERE UserNo=1"), "0");
    ExpectCtlFails({"users", "delete", "1"}, 1, "no such user");
    EXPECT_EQ(RunCtl({"users", "delete", "2", "3"}).Output,
              "User 2 is deleted.\nUser 3 is deleted.\n");
    EXPECT_EQ(Audited(), (std::vector<std::string>{"10302", "10302", "10302"}));
}

TEST_F(NimbractlCommands, PhotoIsUploadedAndDownloadedUnchanged)
{
    std::string photo;
    for (int i = 0; i < 300000; ++i)
        photo += static_cast<char>(i * 7 % 256);
    WriteFile("/tmp/face.png", photo);
    EXPECT_EQ(CtlJson({"users", "photo", "put", "7", "/tmp/face.png"}),
              json({{"Result", 0}, {"UserNo", 7}, {"FileName", "user0007.png"}, {"Size", 300000}}));
    EXPECT_EQ(panel_.Value("SELECT ImageFile FROM User WHERE No=7"), "user0007.png");
    EXPECT_EQ(ReadFile("/nimbra/web/webroot/user_img/user0007.png"), photo);
    EXPECT_EQ(CtlJson({"users", "photo", "get", "7", "/tmp/back.png"})["Size"], 300000);
    EXPECT_EQ(ReadFile("/tmp/back.png"), photo);
    ExpectCtlFails({"users", "photo", "get", "7", "/tmp/back.png"}, 2, "--force");
    EXPECT_EQ(RunCtl({"users", "photo", "get", "7", "/tmp/back.png", "--force"}).Status, 0);
    EXPECT_EQ(RunCtl({"users", "photo", "get", "7", "-"}).Output, photo);
    EXPECT_EQ(RunCtl({"users", "photo", "put", "7", "/tmp/face.png", "--name", "other.png"}).Status,
              0);
    EXPECT_EQ(panel_.Value("SELECT ImageFile FROM User WHERE No=7"), "other.png");
}

TEST_F(NimbractlCommands, PhotosThatCannotBeTransferredAreExplained)
{
    ExpectCtlFails({"users", "photo", "get", "12", "/tmp/x"}, 1, "no photo");
    ExpectCtlFails({"users", "photo", "get", "5", "/tmp/x"}, 1, "cannot open the file");
    WriteFile("/tmp/empty.png", "");
    WriteFile("/tmp/some.png", "photo");
    ExpectCtlFails({"users", "photo", "put", "7", "/tmp/empty.png"}, 2, "is empty");
    ExpectCtlFails({"users", "photo", "put", "7", "/tmp/none.png"}, 2, "Cannot read");
    ExpectCtlFails({"users", "photo", "put", "7", "/tmp"}, 2, "nimbractl: Cannot read /tmp.\n");
    ExpectCtlFails({"users", "photo", "put", "7", "/tmp/some.png", "--name", "a/b.png"}, 2,
                   "\"/\"");
    ExpectCtlFails({"users", "photo", "put", "7", "/tmp/some.png", "--name", "it's.png"}, 2,
                   "quote");
    ExpectCtlFails({"users", "photo", "put", "7", "/tmp/some.png", "--name", ".upload-abc123"}, 2,
                   "an upload that is not complete: .upload-abc123");
    EXPECT_EQ(Audited(), std::vector<std::string>{});
}

TEST_F(NimbractlCommands, PhotoIsRefusedForAUserThatDoesNotExist)
{
    WriteFile("/tmp/some.png", "photo");
    for (const std::string number : {"99", "9999", "100000"}) {
        ExpectCtlFails({"users", "photo", "put", number, "/tmp/some.png"}, 1,
                       "There is no user " + number + ", ");
        EXPECT_FALSE(std::filesystem::exists("/nimbra/web/webroot/user_img/user" +
                                             std::string(number == "99" ? "00" : "") + number +
                                             ".png"));
    }
    EXPECT_EQ(Audited(), std::vector<std::string>{});
}

TEST_F(NimbractlCommands, PhotoIsRefusedWhenNoPanelTakesItsSize)
{
    WriteFile("/tmp/huge.png", "");
    std::filesystem::resize_file("/tmp/huge.png", 2147483648U);
    ExpectCtlFails({"users", "photo", "put", "7", "/tmp/huge.png"}, 2,
                   "/tmp/huge.png has 2147483648 bytes; a panel takes photos of 2147483647 bytes "
                   "or less.");
    EXPECT_EQ(panel_.Calls().size(), 0U) << "no login";
}

TEST_F(NimbractlCommands, CardIsRefusedForAUserOrAFormatThatDoesNotExist)
{
    const auto add = [](const char *user, const char *format, const std::string &complaint) {
        ExpectCtlFails({"cards", "add", "--user-no", user, "--format", format, "--card-number",
                        "4711", "--never-expire", "1"},
                       1, complaint);
    };
    add("999", "1", "There is no user 999, ");
    add("3", "99", "There is no card format 99, ");
    ExpectCtlFails({"cards", "set", "3", "--user-no", "999"}, 1, "There is no user 999, ");
    ExpectCtlFails({"cards", "set", "3", "--format", "77"}, 1, "There is no card format 77, ");
    EXPECT_EQ(panel_.Value("SELECT COUNT(*) FROM Card WHERE CardNo='4711'"), "0");
    EXPECT_EQ(Audited(), std::vector<std::string>{});
}

TEST_F(NimbractlCommands, CardWithoutDatesReportsWhatIsStored)
{
    const auto add = [](const char *number, std::vector<std::string> dates) {
        dates.insert(dates.begin(), {"cards", "add", "--user-no", "3", "--format", "1",
                                     "--card-number", number, "-o", "csv"});
        const ProgramResult result = RunCtl(dates);
        EXPECT_EQ(result.Status, 0) << result.Output;
        return result.Output.substr(0, result.Output.find("CardNo,"));
    };
    EXPECT_THAT(add("4711", {}), HasSubstr("without a first day and without a day on which it "
                                           "expires (1970-01-01), and not as one that never "
                                           "expires."));
    EXPECT_THAT(add("4712", {"--valid-from", "2026-01-01"}),
                HasSubstr("without a day on which it expires (1970-01-01)"));
    EXPECT_THAT(add("4713", {"--expires", "2027-01-01", "--never-expire", "0"}),
                HasSubstr("without a first day (1970-01-01)"));
    EXPECT_EQ(add("4714", {"--never-expire", "1"}), "");
    EXPECT_EQ(add("4715", {"--valid-from", "2026-01-01", "--expires", "2027-01-01"}), "");
    EXPECT_EQ(panel_.Rows("SELECT ActDate, ExpDate, NeverExpire FROM Card WHERE CardNo='4711'"),
              (std::vector<Row>{{"0", "0", "0"}}));
    // Nothing is stored when the panel refuses the card, here for its number.
    const ProgramResult refused =
        RunCtl({"cards", "add", "--user-no", "3", "--format", "1", "--card-number", "4711"});
    EXPECT_EQ(refused.Status, 1);
    EXPECT_THAT(refused.Output, Not(HasSubstr("stored")));
}

TEST_F(NimbractlCommands, AccessLevelsThatDoNotExistAreRefused)
{
    const std::string levels = "SELECT group_concat(AccessLevelNo) FROM CardAccessLevel WHERE "
                               "CardNo=3";
    const std::string before = panel_.Value(levels);
    ExpectCtlFails({"cards", "levels", "set", "3", "2", "77"}, 1,
                   "There is no access level 77; nothing is changed.");
    ExpectCtlFails({"cards", "levels", "set", "3", "5", "--kind", "groups"}, 1,
                   "There is no group of access levels 5; nothing is changed.");
    EXPECT_EQ(panel_.Value(levels), before);
    EXPECT_EQ(Audited(), std::vector<std::string>{});
}

TEST_F(NimbractlCommands, EmptyListIsAnEmptyArrayOrAHeader)
{
    const auto list = [](const std::string &form) {
        std::vector<std::string> command = {"sh", "-c", "exec \"$@\" 2> /tmp/error", "sh"};
        for (const std::string &word :
             CtlCommand({"doors", "list", "--name", "nowhere", "-o", form}))
            command.push_back(word);
        const ProgramResult result = RunProgram(command);
        EXPECT_EQ(result.Status, 1);
        EXPECT_THAT(ReadFile("/tmp/error"), HasSubstr("no such doors"));
        return result.Output;
    };
    EXPECT_EQ(list("json"), "[]\n");
    EXPECT_EQ(list("csv"), "DoorNo,Name,Status\n");
    EXPECT_EQ(list("jsonl"), "");
    EXPECT_EQ(list("table"), "");
}

TEST_F(NimbractlCommands, FieldsOfAListAreChosen)
{
    EXPECT_EQ(
        RunCtl({"doors", "list", "--limit", "1", "--fields", "Name,DoorNo", "-o", "csv"}).Output,
        "Name,DoorNo\nFront Entrance,1\n");
    EXPECT_EQ(RunCtl({"doors", "list", "--limit", "2", "--fields", "DoorNo", "-o", "jsonl"}).Output,
              "{\"DoorNo\":1}\n{\"DoorNo\":2}\n");
    EXPECT_EQ(RunCtl({"users", "show", "3", "--fields", "UserNo"}).Output, "UserNo  3\n");
    ExpectCtlFails({"doors", "list", "--fields", "Colour"}, 2,
                   "There is no field \"Colour\" here; the fields are DoorNo, Name, Status.");
}

TEST_F(NimbractlCommands, TablesHaveWordsInPlaceOfNumbers)
{
    panel_.Run("UPDATE Card SET NeverExpire=1, ActDate=0 WHERE No=2");
    const std::string card = RunCtl({"cards", "show", "2"}).Output;
    EXPECT_THAT(card, HasSubstr("NeverExpire  yes\nActDate      none\nExpDate      never\n"));
    EXPECT_EQ(CtlJson({"cards", "show", "2"})["ActDate"], "1970-01-01");
    EXPECT_THAT(RunCtl({"levels", "--kind", "groups"}).Output,
                HasSubstr("\ngroups      3        Visitors\n"));
    EXPECT_THAT(RunCtl({"cards", "levels", "get", "3"}).Output,
                HasSubstr("SelectType     levels\n"
                          "AccessLevelNo  Cleaning, Server Room Only, Always\n"));
}

TEST_F(NimbractlCommands, TablesHaveNamesOfThreatLevels)
{
    panel_.Run("UPDATE User SET ThreatLevel=No WHERE No BETWEEN 2 AND 6");
    EXPECT_EQ(
        RunCtl({"users", "list", "--limit", "3", "--offset", "3", "--fields", "UserNo,ThreatLevel"})
            .Output,
        "UserNo  ThreatLevel\n4       High\n5       Severe\n6       6\n");
    EXPECT_EQ(RunCtl({"users", "show", "2", "--fields", "ThreatLevel"}).Output,
              "ThreatLevel  Guarded\n");
    EXPECT_THAT(RunCtl({"users", "set", "2", "--threat-level", "3"}).Output,
                HasSubstr("ThreatLevel  Elevated\n"));
    EXPECT_THAT(RunCtl({"users", "add", "--last-name", "Fox", "--threat-level", "1"}).Output,
                HasSubstr("ThreatLevel  Low\n"));
    EXPECT_EQ(RunCtl({"threat", "get"}).Output, "ThreatLevel  Low\n");
    EXPECT_EQ(RunCtl({"threat", "set", "4"}).Output, "ThreatLevel  High\n");
    EXPECT_EQ(CtlJson({"users", "show", "2"})["ThreatLevel"], 3);
    EXPECT_EQ(RunCtl({"threat", "get", "-o", "csv"}).Output, "ThreatLevel\n4\n");
    panel_.Run("DELETE FROM UserRoleTable WHERE FormIndex=11");
    EXPECT_EQ(
        RunProgram(CtlCommand({"threat", "get"}, {"NIMBRA_HOST=127.0.0.1", "NIMBRA_USER=operator",
                                                  "NIMBRA_PASSWORD=operate!1"}))
            .Output,
        "ThreatLevel  4\n");
}

TEST_F(NimbractlCommands, CardsAreListedAndShown)
{
    EXPECT_EQ(RowsOf(CtlJson({"cards", "list"}), CardFields()),
              panel_.Rows(std::string(kCardRows) + "ORDER BY C.No"));
    EXPECT_EQ(RowsOf(CtlJson({"cards", "list", "--user-no", "1"}), CardFields()),
              panel_.Rows(std::string(kCardRows) + "WHERE C.UserNo=1 ORDER BY C.No"));
    EXPECT_EQ(RowsOf(CtlJson({"cards", "show", "2"}), CardFields()),
              panel_.Rows(std::string(kCardRows) + "WHERE C.No=2"));
    ExpectCtlFails({"cards", "show", "5"}, 1, "format is gone");
}

TEST_F(NimbractlCommands, CardsAreAddedSetAndDeleted)
{
    const json added =
        CtlJson({"cards", "add", "--user-no", "3", "--format", "2", "--card-number", "55501234",
                 "--valid-from", "2026-03-01", "--expires", "2027-03-01", "--status", "2"});
    EXPECT_EQ(added["CardNo"], 17);
    EXPECT_EQ(RowsOf(added, CardFields()), panel_.Rows(std::string(kCardRows) + "WHERE C.No=17"));
    EXPECT_EQ(added["ExpDate"], "2027-03-01");
    ExpectCtlFails({"cards", "add", "--user-no", "4", "--format", "2", "--card-number", "55501234"},
                   1, "has that number already");

    std::vector<Row> row = panel_.Rows(std::string(kCardRows) + "WHERE C.No=2");
    row[0][6] = "9";
    row[0][9] = "2026-12-24";
    EXPECT_EQ(RowsOf(CtlJson({"cards", "set", "2", "--status", "9", "--valid-from", "2026-12-24"}),
                     CardFields()),
              row);
    EXPECT_EQ(panel_.Rows(std::string(kCardRows) + "WHERE C.No=2"), row);

    EXPECT_EQ(CtlJson({"cards", "delete", "17"}), json({{"Result", 0}, {"CardNo", 17}}));
    ExpectCtlFails({"cards", "delete", "17"}, 1, "no such card");
    // Its format is gone, so that only its access levels are found.
    EXPECT_EQ(RunCtl({"cards", "delete", "5"}).Status, 0);
    EXPECT_EQ(panel_.Value("SELECT COUNT(*) FROM Card WHERE No IN (5, 17)"), "0");
    EXPECT_EQ(Audited(), (std::vector<std::string>{"10401", "10403", "10402", "10402"}));
}

TEST_F(NimbractlCommands, AccessLevelsOfACardAreReplaced)
{
    const auto levels = [this] {
        return panel_.Rows("SELECT AccessLevelNo FROM CardAccessLevel WHERE CardNo=3 ORDER BY No");
    };
    EXPECT_EQ(CtlJson({"cards", "levels", "get", "3"}),
              json({{"CardNo", 3}, {"SelectType", 1}, {"AccessLevelNo", {4, 5, 1}}}));
    EXPECT_EQ(CtlJson({"cards", "levels", "set", "3", "2", "5"}),
              json({{"CardNo", 3}, {"SelectType", 1}, {"AccessLevelNo", {2, 5}}}));
    EXPECT_EQ(levels(), (std::vector<Row>{{"2"}, {"5"}}));
    EXPECT_EQ(CtlJson({"cards", "levels", "set", "3", "--kind", "groups", "1"})["SelectType"], 2);
    EXPECT_EQ(panel_.Value("SELECT SelectType FROM Card WHERE No=3"), "2");
    EXPECT_EQ(CtlJson({"cards", "levels", "set", "3", "--none"})["AccessLevelNo"], json::array());
    EXPECT_EQ(levels(), std::vector<Row>{});
    ExpectCtlFails({"cards", "levels", "set", "3"}, 2, "--none");
    ExpectCtlFails({"cards", "levels", "set", "99", "1"}, 1, "no such card");
}

TEST_F(NimbractlCommands, VideoShowsRecorderAndStreamAddress)
{
    EXPECT_EQ(
        CtlJson({"video", "live", "3"}),
        json({{"Name", "Office NVR"},
              {"Type", 2},
              {"Address", "192.168.77.103"},
              {"Port", 8554},
              {"Username", "viewer"},
              {"Password", "s2-Office"},
              {"Channel", 3},
              {"Url", "rtsp://viewer:s2-Office@192.168.77.103:8554/chID=3&streamType=main"}}));
    const std::string url =
        "rtsp://stream:s1-Yard@192.168.77.102:554/chID=2&date=2026-01-01&time=00:01:37\n";
    EXPECT_EQ(RunCtl({"video", "play", "1", "--url"}).Output, url);
    EXPECT_EQ(
        RunCtl({"video", "play", "--tag", "2", "--time", "2026-01-01 00:01:37", "--url"}).Output,
        url);
    ExpectCtlFails({"video", "live", "8"}, 1, "No camera");
    ExpectCtlFails({"video", "play", "59"}, 1, "No camera");
    ExpectCtlFails({"video", "play"}, 2, "Name an event");
}

TEST_F(NimbractlCommands, RawRequestsAndResponsesAreUnchanged)
{
    EXPECT_EQ(RunCtl({"raw", "xgetDOORinfo?doorno=2"}).Output,
              "GetDoorInfoResponse?Result=0&DoorNo=2&Name=Lobby&Status=1\n");
    EXPECT_EQ(RunCtl({"raw", "GetThreatInfoEx?"}).Output,
              "GetThreatInfoExResponse?Result=0&Total=5&Offset=0&Count=5\n"
              "Level=1&Desc=Low\nLevel=2&Desc=Guarded\nLevel=3&Desc=Elevated\n"
              "Level=4&Desc=High\nLevel=5&Desc=Severe\n");
    EXPECT_EQ(RunCtl({"raw", "GetUserImage?UserNo=1"}).Status, 0);
    const ProgramResult refused = RunCtl({"raw", "AddUserInfo?LastName=O'Brien"});
    EXPECT_EQ(refused.Status, 1);
    EXPECT_THAT(refused.Output, StartsWith("AddUserInfoResponse?Result=1\n"));
    ExpectCtlFails({"raw", "NoSuchCommand?"}, 1, "does not know this line");
}

TEST_F(NimbractlCommands, DiscoverFindsThePanelFromAnotherHost)
{
    std::vector<std::string> command = {NIMBRA_SANDBOX_PATH, "--peer"};
    for (const std::string &word : CtlCommand({"discover", "--wait", "4", "--output", "json"}, {}))
        command.push_back(word);
    const ProgramResult result = RunProgram(command);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(json::parse(result.Output, nullptr, false),
              json::array({{{"Name", "Dogwood 64"},
                            {"Address", "192.168.77.10"},
                            {"Port", 9000},
                            {"MacAddress", "00:1A:2B:3C:4D:5E"},
                            {"Sender", "192.168.77.10"}}}))
        << result.Output;
    EXPECT_EQ(RunCtl({"discover", "--target", "192.168.77.10", "--wait", "3", "-o", "csv"}).Output,
              "Name,Address,Port,MacAddress,Sender\n"
              "Dogwood 64,192.168.77.10,9000,00:1A:2B:3C:4D:5E,192.168.77.10\n");
}

TEST_F(NimbractlCommands, OutputIsATableOrCsv)
{
    panel_.Run("UPDATE Door SET Name='West, \"big\" ' || char(27) || '[1m' WHERE No=1");
    EXPECT_EQ(RunCtl({"doors", "list", "--limit", "2"}).Output,
              "DoorNo  Name              Status\n"
              "1       West, \"big\" ?[1m  locked\n"
              "2       Lobby             unlocked\n");
    EXPECT_EQ(RunCtl({"doors", "show", "2"}).Output,
              "DoorNo  2\nName    Lobby\nStatus  unlocked\n");
    EXPECT_EQ(RunCtl({"-o", "csv", "doors", "list", "--limit", "1"}).Output,
              "DoorNo,Name,Status\n1,\"West, \"\"big\"\" \033[1m\",0\n");
}

TEST_F(NimbractlCommands, ValuesThatTheProtocolCannotCarryAreRefusedBeforeAnythingIsSent)
{
    // Nobody listens there: an attempt to send would end in another status.
    const auto refused = [](const std::vector<std::string> &words, const std::string &why) {
        std::vector<std::string> all = words;
        all.insert(all.end(), {"--port", "9"});
        ExpectCtlFails(all, 2, why);
    };
    refused({"users", "add", "--last-name", "Salt & Pepper"}, "\"&\"");
    refused({"users", "add", "--last-name", "a\nb"}, "line feed");
    refused({"users", "add", "--last-name", ""}, "must have a last name");
    refused({"users", "add", "--last-name", "Othello?"}, "command word");
    refused({"users", "add", "--last-name", std::string(33, 'x')}, "33 bytes");
    refused({"users", "add", "--last-name", std::string(31, 'x') + "'"}, "33 bytes");
    refused({"users", "set", "1", "--email", "a&b"}, "\"&\"");
    refused({"users", "list", "--last-name", "a&b"}, "\"&\"");
    refused({"cards", "add", "--user-no", "1", "--format", "1", "--card-number", "1&2"}, "\"&\"");
    refused({"events", "list", "--text", std::string(65, 'x')}, "65 bytes");
    refused({"users", "set", "1"}, "at least one field");
    refused({"cards", "set", "1", "--format", "0"}, "cannot be empty or 0");
}

/// A panel whose clock is two hours ahead of UTC.
class NimbractlClock : public NimbractlTest
{
protected:
    NimbractlClock() : NimbractlTest({}, "XYZ-2") {}
};

TEST_F(NimbractlClock, TimesAreUtcAndCardsKeepTheirDays)
{
    EXPECT_EQ(RowsOf(CtlJson({"events", "list", "--from", "2026-01-01 01:30", "--to",
                              "2026-01-01 01:36"}),
                     {"EventNo"}),
              (std::vector<Row>{{"59"}, {"58"}, {"57"}, {"56"}}));
    EXPECT_EQ(RunCtl({"video", "play", "1", "--url", "--clock-offset", "+02:00"}).Output,
              "rtsp://stream:s1-Yard@192.168.77.102:554/chID=2&date=2026-01-01&time=00:01:37\n");
    const std::string dates = "SELECT ActDate || ' ' || ExpDate FROM Card WHERE No=17";
    const json added = CtlJson({"cards", "add", "--user-no", "3", "--format", "2", "--card-number",
                                "55501234", "--valid-from", "2026-03-01", "--never-expire", "1"});
    EXPECT_EQ(added["ActDate"], "2026-03-01");
    EXPECT_EQ(added["ExpDate"], "1970-01-01");
    const std::string stored = panel_.Value(dates);
    EXPECT_EQ(stored, panel_.Value("SELECT strftime('%s', '2026-02-28 22:00:00') || ' 0'"));
    EXPECT_EQ(CtlJson({"cards", "set", "17", "--status", "3"})["ActDate"], "2026-03-01");
    EXPECT_EQ(panel_.Value(dates), stored);
}

/// A panel whose lists have several pages.
class NimbractlPages : public NimbractlTest
{
protected:
    NimbractlPages() : NimbractlTest({.Events = 1001, .Users = 601, .Cards = 450, .Doors = 210}) {}
};

TEST_F(NimbractlPages, LongListsAreComplete)
{
    // The login is an event as well: first the list, then the look into the database.
    const json events = CtlJson({"events", "list"});
    EXPECT_EQ(RowsOf(events, EventFields()), EventRows("ORDER BY No DESC"));
    const json some = CtlJson({"events", "list", "--limit", "450", "--offset", "7"});
    EXPECT_EQ(RowsOf(some, {"EventNo"}),
              TestPanel::Rows(panel::PanelPaths("/").LogDatabase,
                              "SELECT No FROM Log ORDER BY No DESC LIMIT 450 OFFSET 7"));
    EXPECT_EQ(RowsOf(CtlJson({"users", "list"}), UserFields()),
              panel_.Rows(std::string(kUserRows) + "ORDER BY No"));
    EXPECT_EQ(RowsOf(CtlJson({"cards", "list"}), CardFields()),
              panel_.Rows(std::string(kCardRows) + "ORDER BY C.No"));
    EXPECT_EQ(RowsOf(CtlJson({"doors", "list"}), {"DoorNo", "Name", "Status"}),
              panel_.Rows(std::string(kDoorRows) + "ORDER BY D.No"));
    const std::string table = RunCtl({"users", "list"}).Output;
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 602);
}

} // namespace

} // namespace nimbra::test
