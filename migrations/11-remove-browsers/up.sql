-- Foreign keys are not enforced while migrations run, so every row that refers to a removed keyword
-- or category is deleted here as well.
CREATE TEMP TABLE removed_keywords AS
SELECT DISTINCT ck.keyword_id AS id
FROM category_keywords ck JOIN categories c ON c.id = ck.category_id
WHERE c.name = 'Browsing';

DELETE FROM keywords WHERE id IN (SELECT id FROM temp.removed_keywords);

DELETE FROM category_keywords
WHERE keyword_id IN (SELECT id FROM temp.removed_keywords)
   OR category_id IN (SELECT id FROM categories WHERE name = 'Browsing');

DELETE FROM trigger_keywords WHERE keyword_id IN (SELECT id FROM temp.removed_keywords);

DELETE FROM daily_keyword_reports WHERE keyword_id IN (SELECT id FROM temp.removed_keywords);

DELETE FROM daily_category_reports WHERE category_id IN (SELECT id FROM categories WHERE name = 'Browsing');

DELETE FROM categories WHERE name = 'Browsing';

DROP TABLE temp.removed_keywords;
