CREATE TABLE IF NOT EXISTS data_collection (
    id INT PRIMARY KEY,
    date_time DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    last_row_id INT NOT NULL,
    rows_sent INT NOT NULL
);

INSERT OR IGNORE INTO keywords (keyword, check_in_title, check_in_url, check_in_executable_name) VALUES
    ('Python', TRUE, TRUE, TRUE),
    ('Neural Network', TRUE, TRUE, FALSE),
    ('Machine Learning', TRUE, TRUE, FALSE),
    ('TensorFlow', TRUE, TRUE, FALSE),
    ('PyTorch', TRUE, TRUE, FALSE),
    ('Swift', TRUE, TRUE, FALSE),
    ('TypeScript', TRUE, TRUE, FALSE),
    ('JavaScript', TRUE, TRUE, FALSE),
    ('HTML', TRUE, TRUE, FALSE),
    ('HTMX', TRUE, TRUE, FALSE);

INSERT OR IGNORE INTO category_keywords (category_id, keyword_id)
SELECT c.id, k.id
FROM categories c
JOIN keywords k ON k.keyword IN ('Python', 'Neural Network', 'Machine Learning', 'TensorFlow', 'PyTorch',
                                 'Swift', 'TypeScript', 'JavaScript', 'HTML', 'HTMX')
WHERE c.name = 'Code'
ORDER BY k.id;
