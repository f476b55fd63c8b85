INSERT OR IGNORE INTO categories (name) VALUES ('Code');

INSERT OR IGNORE INTO keywords (keyword, check_in_title, check_in_url, check_in_executable_name)
VALUES ('SQL', TRUE, TRUE, TRUE);

INSERT OR IGNORE INTO category_keywords (category_id, keyword_id)
SELECT c.id, k.id FROM categories c JOIN keywords k ON k.keyword = 'SQL' WHERE c.name = 'Code';
