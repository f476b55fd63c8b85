INSERT OR IGNORE INTO keywords (keyword, check_in_title, check_in_url, check_in_executable_name) VALUES
    ('Anime', TRUE, TRUE, FALSE),
    ('crunchyroll.com', FALSE, TRUE, FALSE),
    ('Blender', FALSE, FALSE, TRUE),
    ('Krita', FALSE, FALSE, TRUE),
    ('GIMP', FALSE, FALSE, TRUE),
    ('Clip Studio Paint', FALSE, FALSE, TRUE),
    ('MediBang Paint', FALSE, FALSE, TRUE),
    ('Corel Painter', FALSE, FALSE, TRUE);

INSERT OR IGNORE INTO category_keywords (category_id, keyword_id)
SELECT c.id, k.id
FROM categories c
JOIN keywords k ON k.keyword IN ('Anime', 'crunchyroll.com')
WHERE c.name = 'Entertainment'
ORDER BY k.id;

INSERT OR IGNORE INTO category_keywords (category_id, keyword_id)
SELECT c.id, k.id
FROM categories c
JOIN keywords k ON k.keyword IN ('Blender', 'Krita', 'GIMP', 'Clip Studio Paint', 'MediBang Paint', 'Corel Painter')
WHERE c.name = 'Design'
ORDER BY k.id;
