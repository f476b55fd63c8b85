-- Spans recorded without an application name carry nothing to classify. Their dependent rows go with
-- them because foreign keys are not enforced while migrations run.
DELETE FROM trigger_keywords
WHERE trigger_id IN (SELECT id FROM triggers WHERE executable_name IS NULL OR length(executable_name) = 0);

DELETE FROM focused_triggers
WHERE trigger_id IN (SELECT id FROM triggers WHERE executable_name IS NULL OR length(executable_name) = 0);

DELETE FROM triggers WHERE executable_name IS NULL OR length(executable_name) = 0;
