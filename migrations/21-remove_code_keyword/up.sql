-- Foreign keys are not enforced while migrations run, so the rows that refer to the keyword go too.
CREATE TEMP TABLE removed_keywords AS SELECT id FROM keywords WHERE keyword = 'Code';

DELETE FROM keywords WHERE id IN (SELECT id FROM temp.removed_keywords);

DELETE FROM category_keywords WHERE keyword_id IN (SELECT id FROM temp.removed_keywords);

DELETE FROM trigger_keywords WHERE keyword_id IN (SELECT id FROM temp.removed_keywords);

DELETE FROM daily_keyword_reports WHERE keyword_id IN (SELECT id FROM temp.removed_keywords);

DROP TABLE temp.removed_keywords;
