#include "exchange/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace orrely::exchange {
namespace {

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string* body;
    std::size_t limit;
    bool over_limit = false;
    bool out_of_memory = false;
};

// Called by libcurl, so nothing may be thrown out of it: a failure is a short count, which makes
// curl end the transfer with a write error.
size_t collect(char* data, size_t size, size_t count, void* user) noexcept {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (n > sink->limit - std::min(sink->limit, sink->body->size())) {
        sink->over_limit = true;
        return 0;
    }
    try {
        sink->body->append(data, n);
    } catch (...) {
        sink->out_of_memory = true;
        return 0;
    }
    return n;
}

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextDeleter {
    void operator()(char* p) const { curl_free(p); }
};

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

struct HttpClient::Impl {
    CURL* curl = nullptr;
    HttpTimeouts timeouts;
};

HttpClient::HttpClient(HttpTimeouts timeouts) : impl_(std::make_unique<Impl>()) {
    global_init_once();
    impl_->curl = curl_easy_init();
    impl_->timeouts = timeouts;
    if (!impl_->curl) throw NetworkError("failed to create the HTTP client");
}

HttpClient::~HttpClient() {
    if (impl_->curl) curl_easy_cleanup(impl_->curl);
}

HttpResponse HttpClient::get(const std::string& url, std::size_t max_answer) {
    return perform(url, nullptr, max_answer, Bound::total_time);
}

HttpResponse HttpClient::post_json(const std::string& url, const std::string& body, std::size_t max_answer) {
    return perform(url, &body, max_answer, Bound::total_time);
}

HttpResponse HttpClient::upload_json(const std::string& url, const std::string& body, std::size_t max_answer) {
    return perform(url, &body, max_answer, Bound::low_speed);
}

HttpResponse HttpClient::perform(const std::string& url, const std::string* body, std::size_t max_answer,
                                 Bound bound) {
    CURL* c = impl_->curl;
    const HttpTimeouts& t = impl_->timeouts;
    curl_easy_reset(c);
    HttpResponse response;
    Sink sink{&response.body, max_answer};
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Only gzip is asked for: it is all the answers need, and the limit above counts what it
    // inflates to.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.connect.count()));
    if (bound == Bound::total_time) {
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(t.total.count()));
    } else {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, t.low_speed_bytes_per_second);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(t.low_speed_time.count()));
    }
    if (t.max_send_bytes_per_second > 0)
        curl_easy_setopt(c, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(t.max_send_bytes_per_second));
    struct curl_slist* headers = nullptr;
    if (body) {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    CURLcode rc = curl_easy_perform(c);
    if (headers) curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
        std::string text;
        if (sink.over_limit)
            text = "the answer is longer than " + std::to_string(max_answer) + " bytes";
        else if (sink.out_of_memory)
            text = "out of memory while reading the answer";
        else
            text = error[0] ? error : curl_easy_strerror(rc);
        throw NetworkError("error sending request for url (" + url + "): " + text);
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

std::string join_url(const std::string& base, const std::string& path) {
    std::string out = base;
    while (!out.empty() && out.back() == '/') out.pop_back();
    size_t start = 0;
    while (start < path.size() && path[start] == '/') ++start;
    return out + "/" + path.substr(start);
}

bool is_allowed_api_base(std::string_view base) {
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    if (!url) return false;
    const std::string text(base);
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    char* raw = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return false;
    std::unique_ptr<char, CurlTextDeleter> scheme(raw);
    if (curl_url_get(url.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return false;
    std::unique_ptr<char, CurlTextDeleter> host(raw);
    const std::string s = lowercase(scheme.get());
    if (s == "https") return true;
    if (s != "http") return false;
    const std::string h = lowercase(host.get());
    if (h == "localhost" || h == "[::1]") return true;
    in_addr v4{};
    return inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace orrely::exchange
