// The self-updater against a local HTTPS server with a throw-away certificate and signing key.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "common/errors.hpp"
#include "shell/plugins/minisign.hpp"
#include "shell/plugins/release_version.hpp"
#include "shell/plugins/update_error.hpp"
#include "shell/plugins/update_feed.hpp"
#include "shell/plugins/updater.hpp"
#include "support/plugin_fixtures.hpp"

namespace orrely::shell::plugins {
namespace {

using nlohmann::json;
using test::read_file;
using test::TempDir;
using test::write_file;

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// A minisign key pair made for one test run, producing what a release pipeline would publish.
struct SigningKey {
    std::string key_id = std::string(8, '\0');
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];

    SigningKey() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
        randombytes_buf(key_id.data(), key_id.size());
    }

    // base64 of the key file, as the build configuration holds it.
    std::string configured_public_key() const {
        std::string file = "untrusted comment: minisign public key 0123456789ABCDEF\n" +
                           base64("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), 32)) + "\n";
        return base64(file);
    }

    std::string sign_raw(const std::string& message) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), sk);
        return {reinterpret_cast<const char*>(sig), sizeof sig};
    }

    // base64 of the signature file, as the feed's "signature" holds it.
    std::string signature_for(const std::string& data, bool prehashed = true,
                              const std::string& trusted = "timestamp:1700000000\tfile:orrely") const {
        std::string signed_part = data;
        if (prehashed) {
            unsigned char hash[64];
            crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                               data.size(), nullptr, 0);
            signed_part.assign(reinterpret_cast<const char*>(hash), sizeof hash);
        }
        std::string sig = sign_raw(signed_part);
        std::string global = sign_raw(sig + trusted);
        std::string file = "untrusted comment: signature from minisign secret key\n" +
                           base64(std::string(prehashed ? "ED" : "Ed") + key_id + sig) +
                           "\ntrusted comment: " + trusted + "\n" + base64(global) + "\n";
        return base64(file);
    }
};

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

// A loopback HTTPS server whose answers a test sets.
class FeedServer {
  public:
    explicit FeedServer(const std::filesystem::path& dir) {
        cert_ = (dir / "cert.pem").string();
        key_ = (dir / "key.pem").string();
        std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
            " -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            key_ + "' -out '" + cert_ + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("openssl could not make a certificate");
        server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
        server_->Get("/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            last_accept_ = req.get_header_value("Accept");
            res.status = feed_status_;
            res.set_content(feed_, "application/json");
        });
        server_->Get("/orrely-0.17.27", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            ++downloads_;
            res.set_content(package_, "application/octet-stream");
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() does nothing to a server that is not listening yet, and the join would then wait forever.
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FeedServer() {
        server_->stop();
        thread_.join();
    }

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    const std::string& ca_file() const { return cert_; }

    void set_feed(const std::string& body, int status = 200) {
        std::lock_guard lock(mutex_);
        feed_ = body;
        feed_status_ = status;
    }
    void set_package(const std::string& bytes) {
        std::lock_guard lock(mutex_);
        package_ = bytes;
    }
    std::string last_accept() {
        std::lock_guard lock(mutex_);
        return last_accept_;
    }
    int downloads() {
        std::lock_guard lock(mutex_);
        return downloads_;
    }

  private:
    std::string cert_, key_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::string feed_ = "{}";
    int feed_status_ = 200;
    std::string package_;
    std::string last_accept_;
    int downloads_ = 0;
};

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

    Updater make_updater() {
        UpdaterEnvironment env;
        env.http.ca_file = server_->ca_file();
        env.http.connect_timeout = std::chrono::seconds(10);
        env.executable = exe_;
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

    std::size_t files_in_exe_dir() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(exe_dir_->path())) ++n;
        return n;
    }

    static inline std::unique_ptr<TempDir> dir_;
    static inline std::unique_ptr<FeedServer> server_;
    static inline std::unique_ptr<SigningKey> key_;
    std::unique_ptr<TempDir> exe_dir_;
    std::filesystem::path exe_;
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
