ALTER TABLE daily_category_reports RENAME TO daily_category_reports_temp;

CREATE TABLE daily_category_reports (
    id INTEGER PRIMARY KEY,
    category_id INTEGER,
    seconds INTEGER NOT NULL,
    date_created DATE NOT NULL,
    UNIQUE (category_id, date_created),
    FOREIGN KEY (category_id) REFERENCES categories (id) ON DELETE CASCADE ON UPDATE RESTRICT
);

INSERT INTO daily_category_reports (id, category_id, seconds, date_created)
SELECT id, category_id, seconds, date_created FROM daily_category_reports_temp;

DROP TABLE daily_category_reports_temp;

ALTER TABLE daily_keyword_reports RENAME TO daily_keyword_reports_temp;

CREATE TABLE daily_keyword_reports (
    id INTEGER PRIMARY KEY,
    keyword_id INTEGER NOT NULL,
    seconds INTEGER NOT NULL,
    date_created DATE NOT NULL,
    UNIQUE (keyword_id, date_created),
    FOREIGN KEY (keyword_id) REFERENCES keywords (id) ON DELETE CASCADE ON UPDATE RESTRICT
);

INSERT INTO daily_keyword_reports (id, keyword_id, seconds, date_created)
SELECT id, keyword_id, seconds, date_created FROM daily_keyword_reports_temp;

DROP TABLE daily_keyword_reports_temp;
