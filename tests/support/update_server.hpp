#pragma once
// A minisign key made for one run and a loopback HTTPS server that serves an update feed and its
// package: what a release pipeline and its server publish, for the updater's tests and measurements.
#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace orrely::test {

inline std::string base64(const std::string& bytes) {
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
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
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
            std::unique_lock lock(mutex_);
            ++downloads_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !hold_; });
            if (!chunked_) {
                res.set_content(package_, "application/octet-stream");
                return;
            }
            // Without a Content-Length: the client learns the size only as the body arrives.
            res.set_chunked_content_provider(
                "application/octet-stream", [body = package_](std::size_t offset, httplib::DataSink& sink) {
                    if (offset < body.size()) {
                        std::size_t n = std::min<std::size_t>(16384, body.size() - offset);
                        sink.write(body.data() + offset, n);
                    } else {
                        sink.done();
                    }
                    return true;
                });
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() does nothing to a server that is not listening yet, and the join would then wait forever.
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FeedServer() {
        hold_downloads(false);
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
    void set_package(const std::string& bytes, bool chunked = false) {
        std::lock_guard lock(mutex_);
        package_ = bytes;
        chunked_ = chunked;
    }
    std::string last_accept() {
        std::lock_guard lock(mutex_);
        return last_accept_;
    }
    int downloads() {
        std::lock_guard lock(mutex_);
        return downloads_;
    }
    // While held, a package request is counted and then waits for the release.
    void hold_downloads(bool hold) {
        std::lock_guard lock(mutex_);
        hold_ = hold;
        changed_.notify_all();
    }
    void wait_for_downloads(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return downloads_ >= count; });
    }

  private:
    std::string cert_, key_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool chunked_ = false;
    std::string feed_ = "{}";
    int feed_status_ = 200;
    std::string package_;
    std::string last_accept_;
    int downloads_ = 0;
};

}  // namespace orrely::test
