// Serves ui/build on 127.0.0.1 with the mock bridge injected, for screenshots only.
// Usage: node tests/screens/serve.mjs PORT [dark]
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const root = join(here, '..', '..', 'build');
const port = Number(process.argv[2] ?? 4173);
const dark = process.argv[3] === 'dark';
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.json': 'application/json' };
const pages = new Set(['/categories', '/keywords', '/reports', '/settings', '/macos/accessibility']);

createServer(async (req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
  if (path === '/__mock-bridge.js') {
    res.writeHead(200, { 'content-type': 'text/javascript' });
    res.end((await readFile(join(here, 'mock-bridge.js'), 'utf8')).replace(/^export \{\};$/m, ''));
    return;
  }
  let file = path;
  if (path === '/') file = '/index.html';
  else if (pages.has(path)) file = `${path}.html`;
  else if (!extname(path)) file = '/index.html'; // the "[id]" pages route on the client
  try {
    let body = await readFile(join(root, file));
    if (file.endsWith('.html')) {
      const theme = `<script>localStorage.setItem('mode-watcher-mode', ${JSON.stringify(dark ? 'dark' : 'light')});</script>`;
      body = Buffer.from(body.toString().replace('<head>', `<head>${theme}<script src="/__mock-bridge.js"></script>`));
    }
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  } catch {
    res.writeHead(404);
    res.end('not found');
  }
}).listen(port, '127.0.0.1');
