// The self-updater against a local HTTPS server with a throw-away certificate and signing key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "common/errors.hpp"
#include "shell/plugins/executable_install.hpp"
#include "shell/plugins/https_client.hpp"
#include "shell/plugins/minisign.hpp"
#include "shell/plugins/release_version.hpp"
#include "shell/plugins/update_error.hpp"
#include "shell/plugins/update_feed.hpp"
#include "shell/plugins/updater.hpp"
#include "support/plugin_fixtures.hpp"
#include "support/update_server.hpp"

namespace orrely::shell::plugins {
namespace {

using nlohmann::json;
using test::base64;
using test::FeedServer;
using test::read_file;
using test::SigningKey;
using test::TempDir;
using test::write_file;

const std::string kNewExecutable = std::string(
                                       "\x7f"
                                       "ELF",
                                       4) +
                                   "new build 0.17.27";
const std::string kOldExecutable = std::string(
                                       "\x7f"
                                       "ELF",
                                       4) +
                                   "running build 0.17.26";

// Real executables as packages, so that "it starts" is asked of the system: true exits 0, false 1.
const std::string kRunnableNew = read_file("/usr/bin/true");
const std::string kRunnableOld = read_file("/usr/bin/false");

// The exit status of running `path`, as a shell reports it: 126 when it cannot be executed.
int run_status(const std::filesystem::path& path) {
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp) != 0) return 126;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class UpdaterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        server_ = std::make_unique<FeedServer>(dir_->path());
        key_ = std::make_unique<SigningKey>();
    }
    static void TearDownTestSuite() {
        server_.reset();
        key_.reset();
        dir_.reset();
    }

    void SetUp() override {
        exe_dir_ = std::make_unique<TempDir>();
        exe_ = exe_dir_->path() / "orrely";
        write_file(exe_, kOldExecutable);
        ::chmod(exe_.c_str(), 0750);
        server_->set_package(kNewExecutable);
    }

    // A new Updater is what each start of the application builds.
    Updater make_updater(std::filesystem::path executable = {}) {
        UpdaterEnvironment env;
        env.http.ca_file = server_->ca_file();
        env.http.connect_timeout = std::chrono::seconds(10);
        env.http.transfer_timeout = transfer_timeout_;
        env.http.max_body_bytes = max_body_bytes_;
        env.executable = executable.empty() ? exe_ : executable;
        env.current_version = "0.17.26";
        env.target = "linux-x86_64";
        return Updater({server_->url("/latest.json"), key_->configured_public_key()}, env);
    }

    json release(const std::string& version, const std::string& signature) {
        return json{
            {"version", version},
            {"notes", "Fixes"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{"darwin-aarch64", {{"url", "https://example.invalid/mac"}, {"signature", "x"}}},
              {"linux-x86_64", {{"url", server_->url("/orrely-0.17.27")}, {"signature", signature}}}}}};
    }

    std::size_t files_in_exe_dir() const { return files_in(exe_dir_->path()); }
    static std::size_t files_in(const std::filesystem::path& dir) {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
        return n;
    }

    static inline std::unique_ptr<TempDir> dir_;
    static inline std::unique_ptr<FeedServer> server_;
    static inline std::unique_ptr<SigningKey> key_;
    std::unique_ptr<TempDir> exe_dir_;
    std::filesystem::path exe_;
    std::chrono::seconds transfer_timeout_{600};
    std::size_t max_body_bytes_ = HttpsOptions{}.max_body_bytes;
};

TEST_F(UpdaterTest, NewerVersionIsReportedWithItsDetails) {
    server_->set_feed(release("0.17.27", key_->signature_for(kNewExecutable)).dump());
    auto updater = make_updater();
    json answer = updater.check();
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    EXPECT_EQ(answer["version"], "0.17.27");
    EXPECT_EQ(answer["currentVersion"], "0.17.26");
    EXPECT_EQ(answer["date"], "2026-12-01T10:00:00Z");
    EXPECT_EQ(answer["body"], "Fixes");
    EXPECT_TRUE(answer["rid"].is_number_unsigned());
    EXPECT_EQ(server_->last_accept(), "application/json");
}

TEST_F(UpdaterTest, SameOrOlderVersionIsNoUpdate) {
    auto updater = make_updater();
    for (const char* version : {"0.17.26", "0.17.25", "0.17.26-rc.1", "v0.17.26", "0.17.26+build.5"}) {
        server_->set_feed(release(version, key_->signature_for(kNewExecutable)).dump());
        EXPECT_TRUE(updater.check().is_null()) << version;
    }
    server_->set_feed("", 204);
    EXPECT_TRUE(updater.check().is_null());
}

TEST_F(UpdaterTest, FeedWithoutAddressOrSignatureFailsWithItsText) {
    struct Case {
        json feed;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"version", "0.18.0"}, {"signature", "s"}}, "the `url` field was not set on the updater response"},
        {{{"version", "0.18.0"}, {"url", "https://x/y"}},
         "the `signature` field was not set on the updater response"},
        {{{"version", "0.18.0"}, {"platforms", {{"linux-x86_64", {{"signature", "s"}}}}}},
         "the `url` field was not set on the updater response"},
        {{{"version", "0.18.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://x/y"}}}}}},
         "the `signature` field was not set on the updater response"},
        {{{"version", "0.18.0"}, {"platforms", {{"darwin-aarch64", {{"url", "u"}, {"signature", "s"}}}}}},
         "the platform `linux-x86_64` was not found on the response `platforms` object"},
        {{{"url", "https://x/y"}, {"signature", "s"}},
         "the `version` field was not set on the updater response"},
        {{{"version", "latest"}, {"url", "https://x/y"}, {"signature", "s"}}, "invalid version `latest`"},
    };
    auto updater = make_updater();
    for (const auto& c : cases) {
        server_->set_feed(c.feed.dump());
        try {
            updater.check();
            ADD_FAILURE() << "no error for " << c.feed.dump();
        } catch (const UpdaterError& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.feed.dump();
        }
    }
}

TEST_F(UpdaterTest, BadFeedAnswersAreErrors) {
    auto updater = make_updater();
    server_->set_feed("not json");
    EXPECT_THROW(updater.check(), UpdaterError);
    server_->set_feed("{}", 500);
    EXPECT_THROW(updater.check(), UpdaterError);
}

TEST_F(UpdaterTest, VerifiedPackageReplacesTheExecutable) {
    server_->set_feed(release("0.17.27", key_->signature_for(kNewExecutable)).dump());
    auto updater = make_updater();
    auto rid = updater.check()["rid"].get<std::uint32_t>();
    updater.download_and_install(rid);
    EXPECT_EQ(read_file(exe_), kNewExecutable);
    struct stat st {};
    ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);  // the permissions of the file it replaced
    EXPECT_EQ(files_in_exe_dir(), 1u);     // no temporary file left beside it
}

TEST_F(UpdaterTest, LegacySignatureOverWholeFileAlsoVerifies) {
    server_->set_feed(release("0.17.27", key_->signature_for(kNewExecutable, false)).dump());
    auto updater = make_updater();
    updater.download_and_install(updater.check()["rid"].get<std::uint32_t>());
    EXPECT_EQ(read_file(exe_), kNewExecutable);
}

TEST_F(UpdaterTest, PackageThatDoesNotVerifyIsRefusedAndExecutableUntouched) {
    SigningKey stranger;
    const std::string tampered = kNewExecutable + "!";
    struct Case {
        const char* name;
        std::string signature;
        std::string served;
    };
    // A signature whose trusted comment was altered after signing.
    std::string altered_comment;
    {
        std::string file = decode_base64(key_->signature_for(kNewExecutable));
        auto pos = file.find("timestamp:1700000000");
        file.replace(pos, 20, "timestamp:1900000000");
        altered_comment = base64(file);
    }
    const std::vector<Case> cases = {
        {"tampered package", key_->signature_for(kNewExecutable), tampered},
        {"other key", stranger.signature_for(kNewExecutable), kNewExecutable},
        {"altered trusted comment", altered_comment, kNewExecutable},
        {"not a signature", base64("hello"), kNewExecutable},
        {"signed non-executable", key_->signature_for("#!/bin/sh\n"), "#!/bin/sh\n"},
    };
    auto updater = make_updater();
    for (const auto& c : cases) {
        server_->set_package(c.served);
        server_->set_feed(release("0.17.27", c.signature).dump());
        auto rid = updater.check()["rid"].get<std::uint32_t>();
        EXPECT_THROW(updater.download_and_install(rid), UpdaterError) << c.name;
        EXPECT_EQ(read_file(exe_), kOldExecutable) << c.name;
        EXPECT_EQ(files_in_exe_dir(), 1u) << c.name;
    }
}

TEST_F(UpdaterTest, RepeatedChecksOfOneReleaseShareItsId) {
    auto updater = make_updater();
    server_->set_feed(release("0.17.27", key_->signature_for(kNewExecutable)).dump());
    auto first = updater.check()["rid"];
    EXPECT_EQ(updater.check()["rid"], first);
    server_->set_feed(release("0.17.28", key_->signature_for(kNewExecutable)).dump());
    auto newer = updater.check()["rid"];
    EXPECT_NE(newer, first);
    updater.download_and_install(first.get<std::uint32_t>());  // the earlier id still installs
    EXPECT_EQ(read_file(exe_), kNewExecutable);
}

TEST_F(UpdaterTest, FailedInstallDoesNotKeepTheDownloadedPackage) {
    server_->set_feed(release("0.17.27", key_->signature_for(kNewExecutable)).dump());
    auto updater = make_updater();
    auto rid = updater.check()["rid"].get<std::uint32_t>();
    std::filesystem::remove(exe_);  // nothing to replace: the install step fails
    EXPECT_THROW(updater.download_and_install(rid), UpdaterError);

    write_file(exe_, kOldExecutable);
    try {
        updater.install(rid);
        ADD_FAILURE() << "the package of the failed attempt was still held";
    } catch (const UpdaterError& e) {
        EXPECT_STREQ(e.what(), "the update has not been downloaded");
    }
    EXPECT_EQ(read_file(exe_), kOldExecutable);
}

TEST_F(UpdaterTest, UnknownResourceIdIsAnError) {
    auto updater = make_updater();
    EXPECT_THROW(updater.download_and_install(999), UpdaterError);
    EXPECT_EQ(read_file(exe_), kOldExecutable);
}

TEST_F(UpdaterTest, PackageLargerThanTheBoundIsRefused) {
    max_body_bytes_ = 64 * 1024;
    const std::string fits = kNewExecutable + std::string(max_body_bytes_ - kNewExecutable.size(), 'x');
    const std::string too_large = fits + "x";
    for (bool chunked : {false, true}) {
        for (const auto* package : {&fits, &too_large}) {
            write_file(exe_, kOldExecutable);
            server_->set_package(*package, chunked);
            server_->set_feed(release("0.17.27", key_->signature_for(*package)).dump());
            auto updater = make_updater();
            auto rid = updater.check()["rid"].get<std::uint32_t>();
            const char* how = chunked ? "chunked" : "with its length";
            if (package == &fits) {
                EXPECT_NO_THROW(updater.download_and_install(rid)) << how;
                EXPECT_TRUE(read_file(exe_) == fits) << how;
                continue;
            }
            try {
                updater.download_and_install(rid);
                ADD_FAILURE() << how << ": a package past the bound was installed";
            } catch (const NetworkError& e) {
                EXPECT_THAT(e.what(), ::testing::HasSubstr("is too large")) << how;
            }
            EXPECT_EQ(read_file(exe_), kOldExecutable) << how;
        }
    }
    server_->set_package(kNewExecutable);
}

TEST_F(UpdaterTest, InstalledExecutableStartsOrTheInstallIsRefused) {
    struct Case {
        const char* name;
        mode_t mode;            // of the executable that runs now
        bool through_link;      // the executable's path is a symbolic link to it
        bool other_owner;       // it belongs to another user
        mode_t installed_mode;  // 0: the install is refused
    };
    const Case cases[] = {
        {"plain file", 0750, false, false, 0750},
        {"link to a runnable file", 0755, true, false, 0755},
        {"link to a file without execute bits", 0644, true, false, 0},
        {"file without execute bits", 0644, false, false, 0},
        {"set-user-ID file of another user", 04755, false, true, 0755},
        {"set-group-ID file of another user", 02755, false, true, 0755},
        {"sticky file", 01755, false, false, 0755},
    };
    server_->set_package(kRunnableNew);
    server_->set_feed(release("0.17.27", key_->signature_for(kRunnableNew)).dump());
    for (const auto& c : cases) {
        if (c.other_owner && ::geteuid() != 0) continue;  // only root can give a file away
        TempDir dir;
        std::filesystem::create_directories(dir.path() / "lib");
        const auto real = dir.path() / "lib" / "orrely";
        write_file(real, kRunnableOld);
        if (c.other_owner) {
            ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);  // after chown, which clears set-ID bits
        auto path = real;
        if (c.through_link) {
            path = dir.path() / "orrely";
            std::filesystem::create_symlink("lib/orrely", path);
        }
        auto updater = make_updater(path);
        auto rid = updater.check()["rid"].get<std::uint32_t>();
        if (c.installed_mode != 0) {
            EXPECT_NO_THROW(updater.download_and_install(rid)) << c.name;
            EXPECT_EQ(run_status(path), 0) << c.name << ": the new build does not start";
            struct stat st {};
            ASSERT_EQ(::stat(real.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.installed_mode) << c.name;
            EXPECT_EQ(st.st_uid, ::geteuid()) << c.name;
        } else {
            try {
                updater.download_and_install(rid);
                ADD_FAILURE() << c.name << ": an install that cannot start answered success";
            } catch (const UpdaterError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "failed to install the update: " + real.string() +
                              " would not be executable by this user (permissions 0644)")
                    << c.name;
            }
            EXPECT_TRUE(read_file(real) == kRunnableOld) << c.name << ": the old executable was changed";
        }
        EXPECT_EQ(std::filesystem::is_symlink(path), c.through_link) << c.name << ": the link was replaced";
        EXPECT_EQ(files_in(real.parent_path()), 1u) << c.name << ": a temporary file was left";
    }
}

// A file system mounted over a directory for the length of one test; unmounted even when the test fails.
class Mount {
  public:
    Mount(const std::filesystem::path& at, unsigned long flags, const char* options) : at_(at) {
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", flags, options) == 0;
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

TEST_F(UpdaterTest, RefusedInstallSaysWhyTheNewFileWouldNotStart) {
    struct Case {
        const char* name;
        mode_t mode;         // of the executable that runs now
        bool noexec_mount;   // its directory is a file system mounted noexec
        bool vanishes;       // the new file is removed by someone else before its check
        std::string reason;  // follows "failed to install the update: "; empty: installed
    };
    const std::string exe = "<exe>";
    const Case cases[] = {
        {"runnable", 0755, false, false, ""},
        {"no execute bits", 0644, false, false,
         exe + " would not be executable by this user (permissions 0644)"},
        {"noexec mount", 0755, true, false,
         exe + " would not be executable: the file system of <dir> is mounted noexec"},
        {"new file vanished", 0755, false, true,
         "the new file <new> vanished before it could be checked (No such file or directory)"},
    };
    const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(kRunnableNew.data()),
                                              kRunnableNew.size()};
    for (const auto& c : cases) {
        TempDir dir;
        std::unique_ptr<Mount> mount;
        if (c.noexec_mount) {
            mount = std::make_unique<Mount>(dir.path(), MS_NOEXEC, "size=8m,mode=0700");
            if (!mount->mounted()) {
                // Mounting takes root (CAP_SYS_ADMIN); elsewhere the case cannot be set up.
                std::cout << "left out: " << c.name << " (mounting a file system takes root)\n";
                continue;
            }
        }
        const auto real = dir.path() / "orrely";
        write_file(real, kRunnableOld);
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
        std::string new_file;
        auto verify = [&](std::span<const std::uint8_t>) {
            for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
                if (entry.path() != real) new_file = entry.path().string();
            if (c.vanishes) std::filesystem::remove(new_file);
        };
        std::string refusal;
        try {
            replace_executable(real, bytes, verify);
        } catch (const UpdaterError& e) {
            refusal = e.what();
        }
        std::string expected = c.reason.empty() ? "" : "failed to install the update: " + c.reason;
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"<exe>", real.string()},
                                          {"<dir>", dir.path().string()},
                                          {"<new>", new_file}}) {
            if (auto at = expected.find(mark); at != std::string::npos)
                expected.replace(at, mark.size(), value);
        }
        EXPECT_EQ(refusal, expected) << c.name;
        if (c.reason.empty()) {
            EXPECT_EQ(run_status(real), 0) << c.name << ": the new build does not start";
        } else {
            EXPECT_TRUE(read_file(real) == kRunnableOld) << c.name << ": the old executable was changed";
        }
        EXPECT_EQ(files_in(dir.path()), 1u) << c.name << ": a temporary file was left";
    }
}

TEST_F(UpdaterTest, KilledInstallIsRemovedAtTheNextStartOrInstall) {
    server_->set_feed(release("0.17.27", key_->signature_for(kNewExecutable)).dump());
    for (const std::string next : {"start", "install"}) {
        // An install in a process of its own, killed once its copy is written and flushed.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            try {
                replace_executable(
                    exe_,
                    {reinterpret_cast<const std::uint8_t*>(kNewExecutable.data()), kNewExecutable.size()},
                    [&](std::span<const std::uint8_t>) {
                        (void)!::write(ready[1], "w", 1);
                        for (;;) ::pause();
                    });
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the install did not get to write its copy";
        ::close(ready[0]);
        EXPECT_EQ(files_in_exe_dir(), 2u);
        auto running = make_updater();  // a start while that install still runs leaves its file alone
        EXPECT_EQ(files_in_exe_dir(), 2u) << next;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        EXPECT_EQ(files_in_exe_dir(), 2u);

        if (next == "start") {
            make_updater();
        } else {
            running.download_and_install(running.check()["rid"].get<std::uint32_t>());
        }
        EXPECT_EQ(files_in_exe_dir(), 1u)
            << "the killed install's copy is still there after the next " << next;
        EXPECT_EQ(read_file(exe_), next == "start" ? kOldExecutable : kNewExecutable);
    }
}

TEST_F(UpdaterTest, TidyingRemovesOnlyTheUpdatersOwnFiles) {
    const auto dir = exe_dir_->path();
    const auto outside = exe_dir_->path() / "kept-target";
    write_file(outside, "x");
    struct Case {
        std::string name;
        bool removed;
    };
    const std::vector<Case> cases = {
        {".orrely.update-Ab12Cd", true},   {".orrely.update-zzzzzz", true},  {".orrely.update-Ab12C", false},
        {".orrely.update-Ab12Cde", false}, {".orrely.update-Ab_2Cd", false}, {"orrely.update-Ab12Cd", false},
        {".other.update-Ab12Cd", false},   {".orrely.export-Ab12Cd", false},
    };
    for (const auto& c : cases) write_file(dir / c.name, "left over");
    // Named as ours, but not a file this user's install made.
    std::filesystem::create_symlink(outside, dir / ".orrely.update-Link01");
    std::filesystem::create_directory(dir / ".orrely.update-Dir001");
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        write_file(dir / ".orrely.update-Other1", "another user's");
        ASSERT_EQ(::chown((dir / ".orrely.update-Other1").c_str(), 65534, 65534), 0);
    }

    make_updater();
    for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / ".orrely.update-Link01"));
    EXPECT_EQ(read_file(outside), "x");
    EXPECT_TRUE(std::filesystem::is_directory(dir / ".orrely.update-Dir001"));
    if (as_root) {
        EXPECT_TRUE(std::filesystem::exists(dir / ".orrely.update-Other1"));
    }
    EXPECT_EQ(read_file(exe_), kOldExecutable);

    // A build without an update feed installs nothing, and so leaves the directory alone.
    write_file(dir / ".orrely.update-Ab12Cd", "left over");
    UpdaterEnvironment env;
    env.executable = exe_;
    Updater without_feed({"", ""}, env);
    EXPECT_TRUE(std::filesystem::exists(dir / ".orrely.update-Ab12Cd"));
}

TEST_F(UpdaterTest, SecondRequestWhileOneRunsIsRefused) {
    server_->set_feed(release("0.17.27", key_->signature_for(kNewExecutable)).dump());
    // Only a safety net: a second request that waits for the held download ends with an error.
    transfer_timeout_ = std::chrono::seconds(20);
    auto updater = make_updater();
    auto rid = updater.check()["rid"].get<std::uint32_t>();
    const int before = server_->downloads();
    server_->hold_downloads(true);
    std::exception_ptr first_error;
    std::thread first([&] {
        try {
            updater.download_and_install(rid);
        } catch (...) {
            first_error = std::current_exception();
        }
    });
    struct Release {  // also when an assertion ends the test early
        std::thread& thread;
        ~Release() {
            server_->hold_downloads(false);
            if (thread.joinable()) thread.join();
        }
    } release_at_end{first};
    server_->wait_for_downloads(before + 1);
    const std::vector<std::pair<const char*, std::function<void()>>> requests = {
        {"download_and_install", [&] { updater.download_and_install(rid); }},
        {"download", [&] { updater.download(rid); }},
        {"install", [&] { updater.install(rid); }},
    };
    for (const auto& [name, request] : requests) {
        try {
            request();
            ADD_FAILURE() << name << " ran beside the running install";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "an update is already being downloaded or installed") << name;
        }
    }
    EXPECT_EQ(server_->downloads(), before + 1) << "a second package was fetched into memory";
    server_->hold_downloads(false);
    first.join();
    EXPECT_FALSE(first_error) << "the first install failed";
    EXPECT_EQ(read_file(exe_), kNewExecutable);

    // Once it has ended, the next request runs.
    write_file(exe_, kOldExecutable);
    updater.download_and_install(rid);
    EXPECT_EQ(read_file(exe_), kNewExecutable);
}

TEST_F(UpdaterTest, NewDownloadTakesThePlaceOfThePackageKeptBefore) {
    auto updater = make_updater();
    server_->set_feed(release("0.17.27", key_->signature_for(kNewExecutable)).dump());
    auto first = updater.check()["rid"].get<std::uint32_t>();
    server_->set_feed(release("0.17.28", key_->signature_for(kNewExecutable)).dump());
    auto second = updater.check()["rid"].get<std::uint32_t>();
    updater.download(first);
    updater.download(second);
    try {
        updater.install(first);
        ADD_FAILURE() << "two downloaded packages were held at once";
    } catch (const UpdaterError& e) {
        EXPECT_STREQ(e.what(), "the update has not been downloaded");
    }
    updater.install(second);
    EXPECT_EQ(read_file(exe_), kNewExecutable);
}

// The certificate store libcurl was built with is the only one: the variables OpenSSL and the curl
// program read do not add trust.
TEST_F(UpdaterTest, CertificatesAreTrustedFromTheSystemStoreOnly) {
    server_->set_feed("{}");
    HttpsOptions options;
    options.connect_timeout = std::chrono::seconds(10);
    const std::string cert_dir = std::filesystem::path(server_->ca_file()).parent_path().string();
    test::ScopedEnv file("SSL_CERT_FILE", server_->ca_file());
    test::ScopedEnv dir("SSL_CERT_DIR", cert_dir);
    test::ScopedEnv bundle("CURL_CA_BUNDLE", server_->ca_file());
    try {
        https_get(server_->url("/latest.json"), {}, options);
        ADD_FAILURE() << "a certificate named by the environment was trusted";
    } catch (const NetworkError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("certificate")) << e.what();
    }
    options.ca_file = server_->ca_file();
    EXPECT_EQ(https_get(server_->url("/latest.json"), {}, options).status, 200);
}

TEST(UpdaterSettingsTest, PlainHttpEndpointIsRejectedWithItsText) {
    SigningKey key;
    for (const char* endpoint : {"http://updates.example/latest.json", "ftp://updates.example/latest.json"}) {
        try {
            Updater updater({endpoint, key.configured_public_key()});
            ADD_FAILURE() << endpoint;
        } catch (const UpdaterError& e) {
            EXPECT_STREQ(e.what(), "The configured updater endpoint must use the `https` protocol.");
        }
    }
}

TEST(UpdaterSettingsTest, NoEndpointMeansNoUpdateWithoutAnyRequest) {
    Updater updater({"", ""});
    EXPECT_TRUE(updater.check().is_null());
}

TEST(UpdaterSettingsTest, UnusablePublicKeyIsRejected) {
    for (const char* key : {"", "not base64 at all!", "aGVsbG8="}) {
        EXPECT_THROW(Updater({"https://updates.example/latest.json", key}), UpdaterError) << key;
    }
}

TEST(ReleaseVersionTest, ComparesBySemanticVersionPrecedence) {
    struct Case {
        const char* lower;
        const char* higher;
    };
    const Case cases[] = {
        {"0.17.26", "0.17.27"},
        {"0.17.26", "0.18.0"},
        {"0.17.26", "1.0.0"},
        {"0.9.0", "0.10.0"},
        {"1.0.0-alpha", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-rc.1", "1.0.0"},
    };
    for (const auto& c : cases) {
        auto a = parse_release_version(c.lower);
        auto b = parse_release_version(c.higher);
        EXPECT_TRUE(compare_versions(a, b) < 0) << c.lower << " < " << c.higher;
        EXPECT_TRUE(compare_versions(b, a) > 0) << c.higher << " > " << c.lower;
    }
    EXPECT_TRUE(compare_versions(parse_release_version("1.2.3+a"), parse_release_version("v1.2.3")) == 0);
}

TEST(ReleaseVersionTest, RejectsWhatIsNotAVersion) {
    for (const char* text :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", " 1.2.3"}) {
        EXPECT_THROW(parse_release_version(text), UpdaterError) << '"' << text << '"';
    }
}

TEST(UpdateTargetTest, NamesLinuxAndTheArchitecture) {
    auto target = update_target();
    EXPECT_TRUE(target.starts_with("linux-")) << target;
    EXPECT_GT(target.size(), 6u);
}

}  // namespace
}  // namespace orrely::shell::plugins
