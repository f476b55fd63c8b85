#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace orrely::shell::plugins {

struct HttpsOptions {
    // Trust anchors: empty = the system's certificate store. Tests point this at their own CA.
    std::string ca_file;
    std::chrono::seconds connect_timeout{30};
    // Whole-transfer limit.
    std::chrono::seconds transfer_timeout{600};
    // A transfer slower than 1 KiB/s for this long is abandoned.
    std::chrono::seconds stall_timeout{60};
    // Bodies larger than this are refused.
    std::size_t max_body_bytes = 512u * 1024 * 1024;
};

struct HttpsResponse {
    long status = 0;
    std::string body;
};

// True when `url` starts with "https://" (scheme compared without regard to case).
bool is_https_url(const std::string& url);

// GET over HTTPS only (redirects are followed, to HTTPS addresses only), with certificate checks.
// Throws NetworkError with the transfer's error text.
HttpsResponse https_get(const std::string& url, const std::vector<std::string>& headers,
                        const HttpsOptions& options);

}  // namespace orrely::shell::plugins
