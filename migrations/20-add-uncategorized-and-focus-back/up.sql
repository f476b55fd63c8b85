INSERT INTO categories (id, name) VALUES (0, 'Uncategorized'), (1, 'Focus')
ON CONFLICT DO UPDATE SET name = excluded.name;
