#include "tracker/waiting_list.hpp"

#include <exception>
#include <string>
#include <utility>

#include "tracker/journal_files.hpp"

namespace orrely::tracker {

std::vector<JournaledSpan> read_waiting_spans(const std::filesystem::path& file) {
    std::string text;
    if (read_regular(file, kMaxWaitingFileSize, "a list of spans waiting to be stored", text) !=
        ReadResult::read)
        return {};
    bool complete = false;
    auto spans = decode_waiting_list(text, complete);
    if (!complete)
        journal_log("orrely: " + file.string() + " ends in a damaged entry; the " +
                    std::to_string(spans.size()) + " whole one(s) before it are taken");
    return spans;
}

namespace {

// A waiting span as the list holds it: its end as its confirmed moment, with its focus verdict.
JournaledSpan waiting_entry(const ClosedSpan& closed) {
    JournaledSpan span;
    span.window = closed.window;
    span.keywords = closed.keywords;
    span.categories = closed.categories;
    span.confirmed = closed.window.date_to.instant;
    span.focused = closed.focused;
    return span;
}

}  // namespace

WaitingList::WaitingList(std::filesystem::path file, std::optional<std::filesystem::path> copy)
    : file_(std::move(file), true) {
    // Memory-backed: a copy there outlives a crash, not a power cut, and costs the disk nothing.
    if (copy) copy_.emplace(std::move(*copy), false);
}

bool WaitingList::grown(const Target& target, const PendingSpans& pending) {
    return target.records > 2 * pending.size() + 16;
}

bool WaitingList::keep_in(Target& target, const PendingSpans& pending, bool rewrite) {
    if (!rewrite && !target.stale && target.last_serial == pending.newest_serial()) return true;
    try {
        std::string data;
        std::size_t added = 0;
        if (rewrite || target.stale) {
            data = kWaitingHeader;
            for (const auto& w : pending.waiting()) encode_waiting_entry(data, waiting_entry(w.span));
            target.in_use = true;
            replace_file(target.path, data, target.flush);
            target.records = pending.size();
        } else {
            for (const auto& w : pending.waiting())
                if (w.serial > target.last_serial) {
                    encode_waiting_entry(data, waiting_entry(w.span));
                    ++added;
                }
            append_to_file(target.path, data, target.flush);
            target.records += added;
        }
        target.last_serial = pending.newest_serial();
        target.stale = false;
        target.said = false;
        return true;
    } catch (const std::exception& e) {
        // A write cut short may have left part of an entry: the next write makes the file anew.
        target.stale = true;
        if (!std::exchange(target.said, true))
            journal_log(std::string("Error from Tracker Thread: the spans waiting to be stored cannot be kept: ") +
                        e.what());
        return false;
    }
}

bool WaitingList::keep(const PendingSpans& pending, bool written) {
    if (pending.empty()) {
        if (file_.in_use || (copy_ && copy_->in_use)) remove();
        return true;
    }
    // Entries of spans stored since are dropped at once (a span the user deletes later must not come
    // back from here); the file also never grows past twice the list, however many were given up.
    if (keep_in(file_, pending, written || grown(file_, pending))) {
        // The data directory has the whole list again: a copy elsewhere would only be older.
        if (copy_ && copy_->in_use) {
            remove_file(copy_->path);
            copy_->in_use = false;
            copy_->stale = true;
        }
        return true;
    }
    // The disk that refuses the database's writes refuses this file's too: the list is kept in
    // the runtime directory meanwhile.
    return copy_ && keep_in(*copy_, pending, written || grown(*copy_, pending));
}

void WaitingList::remove() {
    for (Target* target : {&file_, copy_ ? &*copy_ : nullptr}) {
        if (!target) continue;
        // Only a file (or a link) goes: never a directory someone put under the name.
        remove_file(target->path);
        target->last_serial = 0;
        target->records = 0;
        target->stale = true;  // the next list is a new file
        target->in_use = false;
        target->said = false;
    }
}

std::vector<JournaledSpan> WaitingList::read() const {
    std::vector<JournaledSpan> spans = read_waiting_spans(file_.path);
    if (copy_)
        for (auto& span : read_waiting_spans(copy_->path)) spans.push_back(std::move(span));
    return spans;
}

}  // namespace orrely::tracker
