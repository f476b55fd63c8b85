INSERT OR IGNORE INTO keywords (keyword, check_in_title, check_in_url, check_in_executable_name) VALUES
    ('Finder', FALSE, FALSE, TRUE),
    ('Explorer', FALSE, FALSE, TRUE);

INSERT OR IGNORE INTO category_keywords (category_id, keyword_id)
SELECT c.id, k.id
FROM categories c
JOIN keywords k ON k.keyword IN ('Finder', 'Explorer')
WHERE c.name = 'Utility'
ORDER BY k.id;
