ALTER TABLE keywords ADD COLUMN is_productive BOOLEAN DEFAULT NULL;

-- Productivity moves from the categories to their keywords: productive wins over unproductive, a
-- category without a value counts for neither, and a keyword without a category stays neutral.
UPDATE keywords
SET is_productive = CASE
    WHEN EXISTS (
        SELECT 1 FROM category_keywords ck JOIN categories c ON c.id = ck.category_id
        WHERE ck.keyword_id = keywords.id AND c.is_productive = TRUE
    ) THEN TRUE
    WHEN EXISTS (
        SELECT 1 FROM category_keywords ck JOIN categories c ON c.id = ck.category_id
        WHERE ck.keyword_id = keywords.id AND c.is_productive = FALSE
    ) THEN FALSE
    ELSE NULL
END;

CREATE TABLE categories_temp (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL
);

INSERT INTO categories_temp (id, name) SELECT id, name FROM categories;

DROP TABLE categories;

ALTER TABLE categories_temp RENAME TO categories;
