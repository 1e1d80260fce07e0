// Downloads of stored backups against the service emulator: backup objects made the way a backup
// run makes them (BeginJob, TraceBackupObject), a folder destination holding the files, and the
// traces the emulator recorded.
#include "restore/download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/run_codes.h"
#include "core/errors.h"
#include "destinations/destination.h"
#include "support/registered_agent.h"
#include "support/debug_log.h"
#include "service/remote_server_request.h"
#include "service/service_records.h"
#include "store/local_db.h"
#include "util/names.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using testing::RegisteredAgent;
using testing::json;

constexpr std::int64_t kDestinationId = 5;
constexpr int kFull = 1;
// seed() starts a "FOLDER" job for this type and a "FULL" job for any other.
constexpr int kFolderObject = 4;

// An absent file gives an empty string, so comparing with non-empty content also proves that the
// file exists.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct StoredFile {
  std::string name;
  std::string content;
  // When false, the service lists the file but the destination folder does not have it.
  bool placed = true;  // written to the destination folder
  std::optional<std::string> out_id = std::nullopt;
};

// A registered agent with one folder destination (id 5) whose folder lies in the test directory.
struct DownloadFixture {
  // Declared first because members are built in this order: store and log both use agent.app. It
  // is also destroyed last, after the members that depend on it.
  RegisteredAgent agent;
  std::string store = agent.app.path() + "store/";
  LocalDB db;
  RemoteServerRequest service;
  testing::DebugLog log{agent.app};

  DownloadFixture() {
    // The folder must exist before seed() writes to it, since an output stream creates files but
    // no directories.
    fs::create_directories(store);
    db.add_destination(json{{"DestinationId", kDestinationId},
                            {"DestinationName", "local"},
                            {"DestinationType", 1},
                            {"DestinationSettings", "<Settings Path=\"" + store + "\"/>"},
                            {"AccessInfo", ""}});
  }

  // A backup object known to the service with these files, the placed ones written to the
  // destination folder; returns its id. folder: the object's Folder (null when nullopt).
  std::int64_t seed(const std::vector<StoredFile>& files, int object_type = kFull,
                    const std::optional<std::string>& folder = std::nullopt,
                    std::int64_t destination = kDestinationId) {
    // The object needs a backup to belong to, so a job is begun first and its BackupId goes into
    // the object. Each refused reply throws, which stops a test before it works with an id that
    // does not exist.
    JobRunParameters begin;
    begin.agent_key = agent.agent_key;
    begin.job_id = 7;
    begin.backup_type = object_type == kFolderObject ? "FOLDER" : "FULL";
    begin.backup_key = get_uuid();
    ReplyEnvelope run = service.trace_begin_job(begin);
    if (!run.is_success) throw std::runtime_error(run.error_message);
    BackupObjectRecord object;
    object.backup_id = run.data().at("BackupId").get<std::int64_t>();
    object.destination_id = destination;
    object.object_type = object_type;
    object.object_name = "shop";
    object.is_success = true;
    object.folder = "unused";
    object.backup_at = 1765800000000;
    object.backup_object_key = get_uuid();
    for (const StoredFile& file : files) {
      object.files.push_back({file.name, file.out_id, static_cast<std::int64_t>(file.content.size())});
      // The archive size is the sum of the content lengths, counting files that are not placed. A
      // failed download reports this number as its TotalSize.
      object.archive_size += static_cast<std::int64_t>(file.content.size());
      // Files go directly into the store folder, whatever Folder or destination id the object is
      // given.
      if (file.placed) std::ofstream(store + file.name, std::ios::binary) << file.content;
    }
    object.size = object.archive_size;
    ReplyEnvelope reply = service.trace_backup_object(object, agent.agent_key);
    if (!reply.is_success) throw std::runtime_error(reply.error_message);
    const std::int64_t id = reply.data().get<std::int64_t>();
    // Sets the final Folder in the emulator's record, replacing the "unused" sent above. Without a
    // folder it is an explicit null.
    agent.emulator.control("POST", "objects/" + std::to_string(id),
                           json{{"Folder", folder ? json(*folder) : json(nullptr)}});
    return id;
  }

  void download(std::int64_t object_id, bool is_folder = false, DownloadSeams seams = {}) {
    // The seams are a copy, so the clock can be filled in here while a make_adapter set by the
    // caller is kept.
    seams.clock = &agent.clock;
    Download(db, service, seams).download_resource(json{{"MessageId", 1001}, {"BackupObjectId", object_id}}, is_folder);
  }

  // The service's record of the only download of an object.
  json the_download(std::int64_t object_id) {
    std::vector<json> found;
    for (const json& download : agent.emulator.downloads()) {
      if (download.at("BackupObjectId") == object_id) found.push_back(download);
    }
    // None and several are both errors, so a test cannot pass by looking at the wrong record.
    if (found.size() != 1) throw std::runtime_error("expected one download, got " + std::to_string(found.size()));
    return found[0];
  }

  json object_info(std::int64_t object_id) {
    for (const json& object : agent.emulator.objects()) {
      if (object.at("BackupObjectId") == object_id) return object;
    }
    throw std::runtime_error("no object");
  }

  // The service assigns the file ids, so tests look them up by the position the file had in
  // seed().
  std::int64_t file_id(std::int64_t object_id, std::size_t index) {
    return object_info(object_id).at("ObjectFileInfos").at(index).at("BackupObjectFileId").get<std::int64_t>();
  }
};

// The (Operation, BackupObjectFileId) pairs of a download's file traces.
std::vector<std::pair<std::string, std::int64_t>> file_traces(const json& download) {
  std::vector<std::pair<std::string, std::int64_t>> traces;
  for (const json& entry : download.at("Files")) {
    traces.emplace_back(entry.at("Operation").get<std::string>(), entry.at("BackupObjectFileId").get<std::int64_t>());
  }
  return traces;
}

TEST(DownloadTest, EveryFileLandsInTheWorkingFolderAndIsTraced) {
  DownloadFixture f;
  // The length is given because the text begins with a zero byte: a plain C string would end there
  // and be empty. The nine bytes are three binary ones, a space, "zip", and the two line-end
  // characters.
  std::string binary("\x00\x01\xff zip\r\n", 9);
  const std::int64_t id = f.seed({{"shop_full.zip", binary}, {"shop_full.z01", std::string(70000, 'x')}});
  f.download(id);

  const json download = f.the_download(id);
  // Two files give two traces each. Stopping here on another count keeps files[3] below within
  // range.
  ASSERT_EQ(download.at("Files").size(), 4u) << f.log.text();
  EXPECT_EQ(file_bytes(f.agent.work_dir + "shop_full.zip"), binary);
  // Compared inside EXPECT_TRUE so that a failure does not print 70000 characters.
  EXPECT_TRUE(file_bytes(f.agent.work_dir + "shop_full.z01") == std::string(70000, 'x'));
  EXPECT_EQ(download.at("MessageId"), 1001);
  EXPECT_EQ(download.at("BackupObjectId"), id);
  EXPECT_EQ(download.at("WorkingDir"), f.db.get_working_dir());
  // 9 + 70000 bytes, the sizes of both files together.
  EXPECT_EQ(download.at("TotalSize"), 70009);
  const std::int64_t first = f.file_id(id, 0), second = f.file_id(id, 1);
  // The order matters: the first file is ended before the second begins.
  EXPECT_EQ(file_traces(download), (std::vector<std::pair<std::string, std::int64_t>>{{"BeginFileDownload", first},
                                                                                       {"EndFileDownload", first},
                                                                                       {"BeginFileDownload", second},
                                                                                       {"EndFileDownload", second}}));
  const json& files = download.at("Files");
  EXPECT_EQ(files[0].at("TotalSize"), 9);
  EXPECT_EQ(files[3].at("TotalSize"), 70000);
  EXPECT_EQ(files[3].at("Status"), 2);
  EXPECT_EQ(files[3].at("ProgressSize"), 100);
  EXPECT_EQ(files[3].at("Message"), "");
  EXPECT_EQ(download.at("Status"), 2);
  EXPECT_EQ(download.at("End").at("ProgressSize"), 100);
  // A successful end leaves the total out; the failing tests below find the archive size here.
  EXPECT_TRUE(download.at("End").at("TotalSize").is_null());
  // The record that let a cancellation find the download is gone with it.
  EXPECT_TRUE(f.db.get_process(download.at("DownloadId").get<std::int64_t>(), process_types::DOWNLOAD_BACKUP).empty());
}

TEST(DownloadTest, TheDestinationRecordTakesTheObjectsFolderOrTheRoot) {
  DownloadFixture f;
  Download download(f.db, f.service);
  const json base{{"DestinationId", kDestinationId}, {"ArchiveSize", 12}};
  struct Case {
    json folder;
    std::string path;
  } cases[] = {{nullptr, ""}, {"jobs/shop", "jobs/shop"}, {"/", "/"}};
  // A null Folder turns into an empty path, while "/" is passed on unchanged.
  for (const Case& c : cases) {
    json object = base;
    object["Folder"] = c.folder;
    const json record = download.get_backup_settings(object, "a.zip");
    EXPECT_EQ(record.at("DestinationPath"), c.path) << c.folder;
    EXPECT_EQ(record.at("FileName"), "a.zip");
    EXPECT_EQ(record.at("ArchiveSize"), 12);
    EXPECT_EQ(record.at("DestinationType"), 1);
    EXPECT_EQ(record.at("DestinationName"), "local");
    EXPECT_EQ(record.at("DestinationSettings"), "<Settings Path=\"" + f.store + "\"/>");
  }
  json gone = base;
  // Just destination 5 is in the local database, so this lookup must throw instead of returning a
  // record without settings.
  gone["DestinationId"] = 99;
  EXPECT_THROW(download.get_backup_settings(gone, "a.zip"), Error);
}

TEST(DownloadTest, AFileMissingAtTheDestinationFailsTheDownloadAfterTheEarlierFiles) {
  DownloadFixture f;
  // Only two.zip is not placed. The others lie directly in the store although Folder says
  // "jobs/shop", and one.zip is still expected to arrive.
  const std::int64_t id =
      f.seed({{"one.zip", "first"}, {"two.zip", "second", false}, {"three.zip", "third"}}, kFull, "jobs/shop");
  // Once the service has a download record, a failure is reported there as Status 3 and does not
  // reach the caller.
  EXPECT_NO_THROW(f.download(id));

  const json download = f.the_download(id);
  const std::int64_t first = f.file_id(id, 0);
  using Traces = std::vector<std::pair<std::string, std::int64_t>>;
  // The second file has no begin trace either, so its absence is noticed before the file is
  // announced.
  EXPECT_EQ(file_traces(download), (Traces{{"BeginFileDownload", first}, {"EndFileDownload", first}}));
  EXPECT_EQ(download.at("Status"), 3);
  EXPECT_EQ(download.at("End").at("ProgressSize"), 100);
  // 5 + 6 + 5 = 16, which includes the file that was not found and the one not tried.
  EXPECT_EQ(download.at("End").at("TotalSize"), 16);  // the object's ArchiveSize
  // What came before stays; nothing after the failure is fetched.
  EXPECT_EQ(file_bytes(f.agent.work_dir + "one.zip"), "first");
  // This file was placed, so its absence here shows that the loop stopped and not that the copy
  // failed.
  EXPECT_FALSE(fs::exists(f.agent.work_dir + "three.zip"));
  EXPECT_TRUE(f.db.get_process(download.at("DownloadId").get<std::int64_t>(), process_types::DOWNLOAD_BACKUP).empty());
}

TEST(DownloadTest, ADestinationUnknownLocallyFailsAtTheFirstFile) {
  DownloadFixture f;
  // Destination 77 is given to the service but is not in the local database. The download can
  // begin, yet it fails before the first file trace.
  const std::int64_t id = f.seed({{"one.zip", "first"}}, kFull, std::nullopt, 77);
  EXPECT_NO_THROW(f.download(id));
  const json download = f.the_download(id);
  EXPECT_TRUE(download.at("Files").empty());
  EXPECT_EQ(download.at("Status"), 3);
  EXPECT_EQ(download.at("End").at("TotalSize"), 5);
}

// An adapter that does whatever it is told, as a careless destination kind would: it writes
// local_folder + name for any name. Only the download's own checks can keep it inside.
class CarelessAdapter : public DestinationAdapter {
 public:
  // Holds a reference to the test's list, so that list must outlive each adapter made with it.
  explicit CarelessAdapter(std::vector<std::string>& calls) : calls_(calls) {}
  void connect() override { calls_.push_back("connect"); }
  // Throwing makes an unexpected upload visible: the download would not end as a plain success.
  OutId send_backup_to_destination(const std::string&, const std::string&) override { throw Error("unused"); }
  // Matches the three bytes of "abc" that download_file writes.
  std::int64_t get_uploaded_file_size(const std::string&, const OutId&) override { return 3; }
  void close_connection() override {}
  std::vector<std::string> get_file_names_placed_at_destination() override { return {}; }
  void delete_file(const std::string&, const OutId&) override { throw Error("unused"); }
  bool is_file_exist(const std::string& name, const OutId& out_id) override {
    calls_.push_back("exists " + name + " " + out_id.value_or("(none)"));
    return true;
  }
  void download_file(const std::string& name, const std::string& local_folder, const OutId&) override {
    calls_.push_back("download " + name);
    // Creates missing parent directories, so a name that leaves the working folder would really
    // produce a file and the checks for absent files have something to catch.
    fs::create_directories(fs::path(local_folder + name).parent_path());
    std::ofstream(local_folder + name) << "abc";
  }
  void test_destination(const std::string&, const std::string&) override { throw Error("unused"); }

 private:
  std::vector<std::string>& calls_;
};

TEST(DownloadTest, HostileNamesAndFoldersAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string file;
    std::optional<std::string> folder;
  };
  DownloadFixture g;
  const std::string outside = g.agent.app.path() + "outside/x";
  // "sub/../../outside_x" goes one level down and two up, so it ends one level above the start,
  // like the plain "../" case. The third name is an absolute path. In the last two the file name
  // is ordinary and Folder is what climbs out.
  const Case cases[] = {{"../outside_x", std::nullopt},
                        {"sub/../../outside_x", std::nullopt},
                        {outside, std::nullopt},
                        {"fine.zip", std::string("../x")},
                        {"fine.zip", std::string("a/../../x")}};
  for (const Case& c : cases) {
    // The ordinary name comes first on purpose of order: this adapter would deliver good.zip, so
    // an empty call list shows that the second name was checked before the first file was touched.
    const std::int64_t id = g.seed({{"good.zip", "good", false}, {c.file, "bad", false}}, kFull, c.folder);
    std::vector<std::string> calls;
    DownloadSeams seams;
    seams.make_adapter = [&](const DestinationSettings&) { return std::make_unique<CarelessAdapter>(calls); };
    EXPECT_NO_THROW(g.download(id, false, seams)) << c.file;

    EXPECT_TRUE(calls.empty()) << c.file << ": " << calls.size() << " destination calls";
    const json download = g.the_download(id);
    // The download was begun and then ended with Status 3, with no file trace in between.
    EXPECT_TRUE(download.at("Files").empty()) << c.file;
    EXPECT_EQ(download.at("Status"), 3) << c.file;
    EXPECT_FALSE(fs::exists(g.agent.work_dir + "good.zip")) << c.file;
    EXPECT_FALSE(fs::exists(g.agent.app.path() + "outside_x")) << c.file;
    EXPECT_FALSE(fs::exists(g.agent.app.path() + "x")) << c.file;
    EXPECT_FALSE(fs::exists(outside)) << c.file;
  }
}

TEST(DownloadTest, AnEntryWithoutOutIdIsFetchedByNameOnlyAndOneWithItByItsId) {
  DownloadFixture f;
  const std::int64_t id = f.seed({{"a.zip", "", false}, {"b.zip", "", false, "1AbC-drive-id"}});
  std::vector<std::string> calls;
  DownloadSeams seams;
  seams.make_adapter = [&](const DestinationSettings&) { return std::make_unique<CarelessAdapter>(calls); };
  f.download(id, false, seams);
  // Each file gets its own connection, and its presence is asked for before it is fetched.
  // "(none)" stands for a missing out id, so the first file is looked up without one.
  EXPECT_EQ(calls, (std::vector<std::string>{"connect", "exists a.zip (none)", "download a.zip", "connect",
                                             "exists b.zip 1AbC-drive-id", "download b.zip"}));
  EXPECT_EQ(f.the_download(id).at("Status"), 2);
}

TEST(DownloadTest, AFolderBackupIsRecordedAsAFolderDownloadWhileItRuns) {
  DownloadFixture f;
  const std::int64_t id = f.seed({{"site.tar", "tar bytes"}}, kFolderObject);
  std::vector<Row> seen_as_folder, seen_as_backup;
  DownloadSeams seams;
  // The adapter is made while the download runs: the moment to look at the process records.
  seams.make_adapter = [&](const DestinationSettings& settings) {
    // The id exists by now because BeginDownload is answered before an adapter is made. This
    // fixture has made one download, so index 0 is the right one.
    const std::int64_t download_id = f.agent.emulator.downloads().at(0).at("DownloadId").get<std::int64_t>();
    seen_as_folder = f.db.get_process(download_id, process_types::DOWNLOAD_FOLDER);
    seen_as_backup = f.db.get_process(download_id, process_types::DOWNLOAD_BACKUP);
    // Hands back the real adapter, so the download goes on and the file content can be checked
    // afterwards.
    return Destination().get_destination_instance(settings);
  };
  f.download(id, true, seams);

  ASSERT_EQ(seen_as_folder.size(), 1u);
  // The download runs in the calling process, so the record carries the test's own Pid, and
  // MainRunnerId holds the object id.
  EXPECT_EQ(seen_as_folder[0].integer("Pid"), ::getpid());
  EXPECT_EQ(seen_as_folder[0].integer("MainRunnerId"), id);
  EXPECT_TRUE(seen_as_backup.empty());
  EXPECT_EQ(f.the_download(id).at("Status"), 2);
  EXPECT_EQ(file_bytes(f.agent.work_dir + "site.tar"), "tar bytes");
  // The record lasts as long as the download and is removed at its end.
  EXPECT_TRUE(f.db.get_processes_by_type(process_types::DOWNLOAD_FOLDER).empty());
}

TEST(DownloadTest, FailuresBeforeTheDownloadExistsRaiseAndTraceNothing) {
  DownloadFixture f;
  // An object the service does not know.
  try {
    f.download(20999);
    ADD_FAILURE() << "no error for an unknown object";
  } catch (const Error& error) {
    // The message must name the object id, so that a log line tells which object was not found.
    EXPECT_NE(std::string(error.what()).find("20999"), std::string::npos) << error.what();
  }
  // BeginDownload refused.
  const std::int64_t id = f.seed({{"one.zip", "first"}});
  f.agent.emulator.add_fault("BeginDownload", "failure", json{{"message", "No downloads today"}});
  try {
    f.download(id);
    ADD_FAILURE() << "no error for a refused BeginDownload";
  } catch (const Error& error) {
    // The service's message reaches the caller unchanged, with nothing added around it.
    EXPECT_EQ(std::string(error.what()), "No downloads today");
  }
  // With no download at the service there is nowhere to record a failure, so the exception is the
  // only report, and neither a process record nor a file is left behind.
  EXPECT_TRUE(f.agent.emulator.downloads().empty());
  EXPECT_TRUE(f.db.get_all_process().empty());
  EXPECT_FALSE(fs::exists(f.agent.work_dir + "one.zip"));
}

TEST(DownloadTest, ARefusedFileTraceFailsTheDownloadButARefusedEndEscapes) {
  DownloadFixture f;
  const std::int64_t id = f.seed({{"one.zip", "first"}});
  // The fault applies once. The file itself was fetched, but its refused end trace turns the whole
  // download into Status 3, which EndDownload can still report.
  f.agent.emulator.add_fault("EndFileDownload", "failure", json{{"message", "busy"}, {"count", 1}});
  EXPECT_NO_THROW(f.download(id));
  EXPECT_EQ(f.the_download(id).at("Status"), 3);

  const std::int64_t other = f.seed({{"two.zip", "second"}});
  // Two refusals are set up, so a second attempt to end the download would be refused as well and
  // the error has to reach the caller.
  f.agent.emulator.add_fault("EndDownload", "failure", json{{"message", "closed"}, {"count", 2}});
  EXPECT_THROW(f.download(other), Error);
  // The local process record is removed even when the exception escapes; a leftover would look
  // like a download still running.
  EXPECT_TRUE(f.db.get_all_process().empty());
}

TEST(DownloadTest, WithoutAnAgentNothingHappens) {
  DownloadFixture f;
  const std::int64_t id = f.seed({{"one.zip", "first"}});
  // Wiped after seeding, so the object is known to the service and the failure comes from the
  // missing local data.
  f.db.remove_all_database_data();
  EXPECT_THROW(f.download(id), Error);
  // The error comes before BeginDownload, so the service does not keep a download that nobody
  // would end.
  EXPECT_TRUE(f.agent.emulator.downloads().empty());
}

}  // namespace
}  // namespace dorvex
