import { defineConfig } from 'vite';

// The shell serves index.html and exactly one script and one style sheet under /assets/, under a policy that
// runs no inline script: no preload polyfill, no inlined assets, no split chunks.
export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: ['es2020', 'safari15'],
    cssTarget: ['safari15'],
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
});
