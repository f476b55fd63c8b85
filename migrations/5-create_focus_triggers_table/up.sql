CREATE TABLE IF NOT EXISTS focused_triggers (
    trigger_id PRIMARY KEY,
    FOREIGN KEY (trigger_id) REFERENCES triggers (id) ON DELETE CASCADE ON UPDATE RESTRICT
);

-- Category 1 becomes "Focus"; rows that refer to id 1 stay and count for it from now on.
DELETE FROM categories WHERE id = 1;
INSERT INTO categories (id, name) VALUES (1, 'Focus');
