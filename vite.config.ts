import { loadEnv } from 'vite';
import { defineConfig } from 'vitest/config';
import pkg from './package.json' with { type: 'json' };

// The product's web site, named in the AI notices: package.json's homepage unless the build sets ZEMBROL_SITE_URL
// (the same setting the backend's site pages use).
const site = (mode: string) => loadEnv(mode, '.', 'ZEMBROL_').ZEMBROL_SITE_URL || pkg.homepage;

// The page runs inside Qt WebEngine 6.4 (Chromium 102): syntax and CSS must stay within what it understands.
export default defineConfig(({ mode }) => ({
  define: { __ZEMBROL_SITE__: JSON.stringify(site(mode)) },
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  server: { port: 1420, strictPort: true },
  build: {
    target: 'chrome102',
    cssTarget: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    // Every asset stays a file of its own: the release policy and the shell's embedding expect dist/assets/*.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        // One script, one stylesheet and the wordmark, all named after the page they belong to.
        assetFileNames: (asset) =>
          asset.names?.some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['tests/unit/**/*.test.ts', 'tests/unit/**/*.test.tsx'],
    environment: 'node',
  },
}));
