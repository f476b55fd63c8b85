CREATE TABLE uncategorized_triggers (
    trigger_id INTEGER NOT NULL PRIMARY KEY,
    FOREIGN KEY (trigger_id) REFERENCES triggers (id) ON DELETE CASCADE ON UPDATE RESTRICT
);

INSERT INTO uncategorized_triggers (trigger_id)
SELECT t.id FROM triggers t
WHERE NOT EXISTS (SELECT 1 FROM trigger_keywords tk WHERE tk.trigger_id = t.id)
ORDER BY t.id;
