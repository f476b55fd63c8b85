-- Seed steps add a category unless one with the same exact name exists, a keyword unless one with the
-- same exact text exists (a new keyword takes the next id), and a link unless the pair exists, so the
-- user's own rows keep their values; a link whose category is missing is left out.
CREATE TABLE IF NOT EXISTS categories (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    is_productive BOOLEAN
);

CREATE TABLE IF NOT EXISTS keywords (
    id INTEGER PRIMARY KEY,
    keyword TEXT NOT NULL UNIQUE,
    check_in_title BOOLEAN NOT NULL DEFAULT TRUE,
    check_in_url BOOLEAN NOT NULL DEFAULT TRUE,
    check_in_executable_name BOOLEAN NOT NULL DEFAULT TRUE,
    is_disabled BOOLEAN NOT NULL DEFAULT FALSE
);

CREATE TABLE IF NOT EXISTS category_keywords (
    category_id INTEGER NOT NULL,
    keyword_id INTEGER NOT NULL,
    PRIMARY KEY (category_id, keyword_id),
    FOREIGN KEY (category_id) REFERENCES categories (id) ON DELETE CASCADE ON UPDATE RESTRICT,
    FOREIGN KEY (keyword_id) REFERENCES keywords (id) ON DELETE CASCADE ON UPDATE RESTRICT
);

CREATE TABLE IF NOT EXISTS triggers (
    id INTEGER PRIMARY KEY,
    title TEXT,
    url TEXT,
    bundle_identifier TEXT,
    executable_name TEXT,
    date_from DATETIME NOT NULL,
    date_to DATETIME NOT NULL
);

CREATE TABLE IF NOT EXISTS trigger_keywords (
    keyword_id INTEGER,
    trigger_id INTEGER,
    PRIMARY KEY (keyword_id, trigger_id),
    FOREIGN KEY (keyword_id) REFERENCES keywords (id) ON DELETE CASCADE ON UPDATE RESTRICT,
    FOREIGN KEY (trigger_id) REFERENCES triggers (id) ON DELETE CASCADE ON UPDATE RESTRICT
);

CREATE TABLE IF NOT EXISTS daily_keyword_reports (
    id INTEGER PRIMARY KEY,
    keyword_id INTEGER NOT NULL,
    seconds INTEGER NOT NULL,
    date_created DATE NOT NULL,
    UNIQUE (keyword_id, date_created),
    FOREIGN KEY (keyword_id) REFERENCES keywords (id) ON DELETE CASCADE ON UPDATE RESTRICT
);

CREATE TABLE IF NOT EXISTS daily_category_reports (
    id INTEGER PRIMARY KEY,
    category_id INTEGER,
    seconds INTEGER NOT NULL,
    date_created DATE NOT NULL,
    UNIQUE (category_id, date_created),
    FOREIGN KEY (category_id) REFERENCES categories (id) ON DELETE CASCADE ON UPDATE RESTRICT
);

-- The reserved categories: time that matched no keyword, and idle time.
INSERT INTO categories (id, name) VALUES (0, 'Uncategorized'), (1, 'Idle')
ON CONFLICT (id) DO UPDATE SET name = excluded.name;
