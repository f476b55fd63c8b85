INSERT OR IGNORE INTO keywords (keyword, check_in_title, check_in_url, check_in_executable_name) VALUES
    ('Docs', FALSE, TRUE, FALSE),
    ('Visual Studio Code', FALSE, FALSE, TRUE),
    ('Visual Studio', FALSE, FALSE, TRUE),
    ('VSCodium', FALSE, FALSE, TRUE);

INSERT OR IGNORE INTO category_keywords (category_id, keyword_id)
SELECT c.id, k.id
FROM categories c
JOIN keywords k ON k.keyword IN ('Docs', 'Visual Studio Code', 'Visual Studio', 'VSCodium')
WHERE c.name = 'Code'
ORDER BY k.id;
