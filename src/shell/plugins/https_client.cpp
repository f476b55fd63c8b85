#include "shell/plugins/https_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>

#include "common/errors.hpp"
#include "state/config.hpp"

namespace orrely::shell::plugins {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Sink {
    CURL* handle;
    std::string* body;
    std::size_t limit;
    bool too_large = false;
    bool sized = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t bytes = size * count;
    if (!sink->sized) {
        sink->sized = true;
        // A body announced larger than the bound is refused before any of it is kept, and the buffer
        // is taken once: growing by doubling would hold the old and the new buffer together, near
        // twice the package. Without an announced length the whole bound is reserved: a block that
        // large is mapped by the allocator, and its pages take memory only as the body fills them.
        curl_off_t announced = -1;
        std::size_t expected = sink->limit;
        if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced > 0) {
            if (static_cast<std::uint64_t>(announced) > sink->limit) {
                sink->too_large = true;
                return 0;
            }
            expected = static_cast<std::size_t>(announced);
        }
        try {
            sink->body->reserve(expected);
        } catch (const std::exception&) {
            // No room for it at once: the body grows as it comes.
        }
    }
    if (sink->body->size() + bytes > sink->limit) {
        sink->too_large = true;
        return 0;  // makes curl stop with a write error
    }
    sink->body->append(data, bytes);
    return bytes;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool is_https_url(const std::string& url) {
    constexpr std::string_view prefix = "https://";
    if (url.size() <= prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), url.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

HttpsResponse https_get(const std::string& url, const std::vector<std::string>& headers,
                        const HttpsOptions& options) {
    global_init();
    if (!is_https_url(url))
        throw NetworkError("refused to fetch `" + url + "`: only https addresses are allowed");
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw NetworkError("could not start an HTTP transfer");

    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    for (const auto& h : headers) {
        curl_slist* grown = curl_slist_append(header_list.get(), h.c_str());
        if (!grown) throw NetworkError("could not start an HTTP transfer");
        (void)header_list.release();
        header_list.reset(grown);
    }

    HttpsResponse response;
    Sink sink{curl.get(), &response.body, options.max_body_bytes};
    std::string user_agent = "Orrely/" + app_config().version.to_string();
    char error[CURL_ERROR_SIZE] = {0};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(options.transfer_timeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

    CURLcode code = curl_easy_perform(h);
    if (sink.too_large) throw NetworkError("the answer from `" + url + "` is too large");
    if (code != CURLE_OK) {
        std::string reason = error[0] ? error : curl_easy_strerror(code);
        throw NetworkError("error sending request for url (" + url + "): " + reason);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace orrely::shell::plugins
