INSERT OR IGNORE INTO categories (name, is_productive) VALUES ('Documenting', TRUE);

INSERT OR IGNORE INTO keywords (keyword, check_in_title, check_in_url, check_in_executable_name)
VALUES ('Octarine', FALSE, FALSE, TRUE);

INSERT OR IGNORE INTO category_keywords (category_id, keyword_id)
SELECT c.id, k.id FROM categories c JOIN keywords k ON k.keyword = 'Octarine' WHERE c.name = 'Documenting';

UPDATE keywords SET check_in_url = TRUE WHERE keyword = 'Notion';
