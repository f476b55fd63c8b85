INSERT OR IGNORE INTO keywords (keyword, check_in_title, check_in_url, check_in_executable_name, is_productive)
VALUES ('tiktok.com', FALSE, TRUE, FALSE, FALSE);

INSERT OR IGNORE INTO category_keywords (category_id, keyword_id)
SELECT c.id, k.id FROM categories c JOIN keywords k ON k.keyword = 'tiktok.com' WHERE c.name = 'Entertainment';
