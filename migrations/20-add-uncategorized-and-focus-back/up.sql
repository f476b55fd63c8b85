INSERT INTO categories (id, name) VALUES (0, 'Uncategorized'), (1, 'Focus')
ON CONFLICT (id) DO UPDATE SET name = excluded.name;
