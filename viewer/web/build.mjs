// Bundles the viewer into one page, dist/index.html, with its script
// inline: it opens from disk (file://) and from any static server, and
// needs no network. Usage: node build.mjs [OUTDIR]
import * as esbuild from 'esbuild';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] || join(here, 'dist'));
const result = await esbuild.build({
  entryPoints: [join(here, 'src/main.js')],
  bundle: true,
  format: 'iife',
  minify: true,
  target: 'es2020',
  legalComments: 'none',
  write: false,
});
const script = result.outputFiles[0].text.replace(/<\/script/gi, '<\\/script');
// Inside a script element a '<!--' (then '<script') changes where the
// element ends: the page would not start. No escape fits every place in
// the code that could hold one, so the build says so instead.
const trap = script.indexOf('<!--');
if (trap >= 0) {
  console.error(`build.mjs: the bundled script holds "<!--" (at ${trap}), which would change where its script element ends`);
  process.exit(1);
}
const page = readFileSync(join(here, 'src/page.html'), 'utf8');
const at = page.indexOf('/*RAMULO-BUNDLE*/');
mkdirSync(out, { recursive: true });
writeFileSync(join(out, 'index.html'), page.slice(0, at) + script + page.slice(at + '/*RAMULO-BUNDLE*/'.length));
console.log(`${join(out, 'index.html')}: ${(script.length / 1024).toFixed(0)} KiB of script`);
