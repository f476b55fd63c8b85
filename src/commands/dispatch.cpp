#include "commands/dispatch.hpp"

#include <memory>
#include <unordered_map>

#include "commands/args.hpp"
#include "commands/file_commands.hpp"
#include "commands/json.hpp"
#include "commands/select_commands.hpp"
#include "commands/system_commands.hpp"
#include "common/utf8.hpp"
#include "commands/worker_pool.hpp"
#include "commands/write_commands.hpp"
#include "common/panic.hpp"
#include "tracker/rematch.hpp"

namespace orrely {
namespace {

using commands::Args;
using commands::Json;
using Handler = Json (*)(const AppHandle&, const Args&);
namespace sel = commands::select_commands;
namespace ins = commands::insert_commands;
namespace upd = commands::update_commands;
namespace del = commands::delete_commands;
namespace sys = commands::system_commands;
namespace utl = commands::utils;

Json opt_text(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// The page sizes of the commands that answer a number of pages: ceil(count / limit) needs a limit
// of at least 1.
std::int64_t page_limit(const Args& a) {
    std::int64_t limit = a.i64("limit");
    if (limit < 1)
        a.fail("limit",
               "invalid value: integer `" + std::to_string(limit) + "`, expected a limit of at least 1");
    return limit;
}

struct Entry {
    const char* name;
    Handler handler;
};

// The bridge table. Each handler decodes its arguments in the declared order, then runs the command.
const Entry kCommands[] = {
    {"select_categories",
     [](const AppHandle& app, const Args& a) { return sel::select_categories(app, a.opt_text("search")); }},
    {"select_category_by_id",
     [](const AppHandle& app, const Args& a) { return sel::select_category_by_id(app, a.i64("id")); }},
    {"select_keywords", [](const AppHandle& app, const Args&) { return sel::select_keywords(app); }},
    {"select_keyword_by_id",
     [](const AppHandle& app, const Args& a) { return sel::select_keyword_by_id(app, a.i64("keywordId")); }},
    {"select_category_keywords",
     [](const AppHandle& app, const Args& a) {
         return sel::select_category_keywords(app, a.i64("categoryId"));
     }},
    {"select_keyword_categories",
     [](const AppHandle& app, const Args& a) {
         return sel::select_keyword_categories(app, a.i64("keywordId"));
     }},
    {"check_accessibility_permission",
     [](const AppHandle& app, const Args&) {
         auto trusted = sys::check_accessibility_permission(app);
         return trusted ? Json(*trusted) : Json(nullptr);
     }},
    {"request_accessibility_permission",
     [](const AppHandle& app, const Args&) {
         sys::request_accessibility_permission(app);
         return Json(nullptr);
     }},
    {"open_url",
     [](const AppHandle& app, const Args& a) {
         sys::open_url(app, a.text("url"));
         return Json(nullptr);
     }},
    {"select_keyword_reports",
     [](const AppHandle& app, const Args& a) {
         auto id = a.i64("id");
         auto from = a.date_time("from");
         auto to = a.date_time("to");
         return sel::select_keyword_reports(app, id, from, to);
     }},
    {"select_category_reports",
     [](const AppHandle& app, const Args& a) {
         auto id = a.i64("id");
         auto from = a.date_time("from");
         auto to = a.date_time("to");
         return sel::select_category_reports(app, id, from, to);
     }},
    {"select_daily_keyword_reports",
     [](const AppHandle& app, const Args& a) {
         auto from = a.date_time("from");
         return sel::select_daily_keyword_reports(app, from, a.date_time("to"));
     }},
    {"select_daily_category_reports",
     [](const AppHandle& app, const Args& a) {
         auto from = a.date_time("from");
         return sel::select_daily_category_reports(app, from, a.date_time("to"));
     }},
    {"select_daily_productivity_reports",
     [](const AppHandle& app, const Args& a) {
         auto from = a.date_time("from");
         return sel::select_daily_productivity_reports(app, from, a.date_time("to"));
     }},
    {"select_timeline_triggers",
     [](const AppHandle& app, const Args& a) {
         auto from = a.date_time("from");
         return sel::select_timeline_triggers(app, from, a.date_time("to"));
     }},
    {"export_panics", [](const AppHandle& app, const Args&) { return opt_text(utl::export_panics(app)); }},
    {"set_is_data_collection_enabled",
     [](const AppHandle& app, const Args& a) {
         sys::set_is_data_collection_enabled(app, a.boolean("isEnabled"));
         return Json(nullptr);
     }},
    {"select_triggers_with_pagination",
     [](const AppHandle& app, const Args& a) {
         auto from = a.date_time("from");
         auto to = a.date_time("to");
         auto page = a.i64("currentPage");
         return sel::select_triggers_with_pagination(app, from, to, page, page_limit(a));
     }},
    {"select_uncategorized_triggers_with_pagination",
     [](const AppHandle& app, const Args& a) {
         auto from = a.date_time("from");
         auto to = a.date_time("to");
         auto page = a.i64("currentPage");
         return sel::select_uncategorized_triggers_with_pagination(app, from, to, page, page_limit(a));
     }},
    {"select_keyword_triggers_with_pagination",
     [](const AppHandle& app, const Args& a) {
         auto keyword = a.i64("keywordId");
         auto page = a.i64("currentPage");
         return sel::select_keyword_triggers_with_pagination(app, keyword, page, page_limit(a));
     }},
    {"select_category_triggers_with_pagination",
     [](const AppHandle& app, const Args& a) {
         auto category = a.opt_i64("categoryId");
         auto page = a.i64("currentPage");
         return sel::select_category_triggers_with_pagination(app, category, page, page_limit(a));
     }},
    {"select_all_uncategorized_triggers_with_pagination",
     [](const AppHandle& app, const Args& a) {
         auto page = a.i64("currentPage");
         return sel::select_all_uncategorized_triggers_with_pagination(app, page, a.i64("limit"));
     }},
    {"select_all_uncategorized_triggers_with_limit",
     [](const AppHandle& app, const Args& a) {
         return sel::select_all_uncategorized_triggers_with_limit(app, a.i64("limit"));
     }},
    {"delete_all_uncategorized_triggers",
     [](const AppHandle& app, const Args&) {
         del::delete_all_uncategorized_triggers(app);
         return Json(nullptr);
     }},
    {"delete_all_data",
     [](const AppHandle& app, const Args&) {
         del::delete_all_data(app);
         return Json(nullptr);
     }},
    {"insert_category",
     [](const AppHandle& app, const Args& a) {
         return Json(ins::insert_category(app, a.text("categoryName")));
     }},
    {"insert_category_keyword",
     [](const AppHandle& app, const Args& a) {
         auto category = a.i64("categoryId");
         auto keyword = a.text("keyword");
         auto is_productive = a.opt_bool("isProductive");
         auto submitted = a.boolean("submitted");
         auto title = a.boolean("checkInTitle");
         auto url = a.boolean("checkInUrl");
         auto executable = a.boolean("checkInExecutableName");
         return Json(ins::insert_category_keyword(app, category, keyword, is_productive, submitted, title,
                                                  url, executable));
     }},
    {"insert_category_keyword_by_id",
     [](const AppHandle& app, const Args& a) {
         auto category = a.i64("categoryId");
         ins::insert_category_keyword_by_id(app, category, a.i64("keywordId"));
         return Json(nullptr);
     }},
    {"update_categories",
     [](const AppHandle& app, const Args& a) {
         upd::update_categories(app, a.category_rows("categories"));
         return Json(nullptr);
     }},
    {"update_keywords",
     [](const AppHandle& app, const Args& a) {
         upd::update_keywords(app, a.keyword_rows("keywords"));
         return Json(nullptr);
     }},
    {"delete_category",
     [](const AppHandle& app, const Args& a) {
         del::delete_category(app, a.i64("categoryId"));
         return Json(nullptr);
     }},
    {"delete_category_keyword",
     [](const AppHandle& app, const Args& a) {
         auto category = a.i64("categoryId");
         del::delete_category_keyword(app, category, a.i64("keywordId"));
         return Json(nullptr);
     }},
    {"disable_keyword",
     [](const AppHandle& app, const Args& a) {
         del::disable_keyword(app, a.i64("keywordId"));
         return Json(nullptr);
     }},
    {"delete_all_trigger_keywords_by_keyword_id",
     [](const AppHandle& app, const Args& a) {
         del::delete_all_trigger_keywords_by_keyword_id(app, a.i64("keywordId"));
         return Json(nullptr);
     }},
    {"import_database",
     [](const AppHandle& app, const Args&) { return opt_text(utl::import_database(app)); }},
    {"export_database",
     [](const AppHandle& app, const Args&) { return opt_text(utl::export_database(app)); }},
    {"match_past_triggers",
     [](const AppHandle& app, const Args&) {
         tracker::match_past_triggers(app);
         return Json(nullptr);
     }},
};

const std::unordered_map<std::string_view, Handler>& table() {
    static const auto* map = [] {
        auto* m = new std::unordered_map<std::string_view, Handler>();  // never destroyed
        for (const Entry& e : kCommands) m->emplace(e.name, e.handler);
        return m;
    }();
    return *map;
}

commands::WorkerPool& command_workers() {
    // Never destroyed: tasks may still be running when the process exits.
    static auto* pool = new commands::WorkerPool(commands::default_command_workers());
    return *pool;
}

}  // namespace

const std::vector<std::string_view>& command_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const Entry& e : kCommands) out.emplace_back(e.name);
        return out;
    }();
    return names;
}

bool is_command_name(std::string_view name) {
    return table().count(name) > 0;
}

void dispatch_command(const AppHandle& app, const std::string& name, const nlohmann::json& args,
                      CommandAnswer answer) {
    auto it = table().find(name);
    if (it == table().end()) {
        answer(false, Json("Command " + name + " not found"));
        return;
    }
    Handler handler = it->second;
    command_workers().submit([app, name, args, handler, answer = std::move(answer)] {
        bool answered = false;
        bool finished = catch_panic([&] {
            Json value;
            bool ok = true;
            try {
                Args decoded(name, args);
                value = handler(app, decoded);
            } catch (const Error& e) {
                ok = false;
                value = Json(utf8_lossy(e.text()));
            } catch (const std::exception& e) {
                ok = false;
                value = Json(utf8_lossy(e.what()));
            }
            answered = true;
            answer(ok, std::move(value));
        });
        if (!finished && !answered) answer(false, Json("Command " + name + " panicked"));
    });
}

}  // namespace orrely
