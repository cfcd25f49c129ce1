import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

// Feature folders reach the core, the host client and each other only through their index
// files: a path that climbs out of the folder and then goes deeper than a folder's index is
// someone else's internals.
const intoAnotherFolder = {
  regex: '^(\\.\\./)+[^./][^/]*/.+',
  message: "Import another folder through its index (e.g. '../core'), not its files.",
};
const intoFeatures = {
  regex: '^\\.\\./(?!core$|host$|core/|host/)',
  message: 'The core and the host client never import a feature.',
};

export default tseslint.config(
  { ignores: ['dist', 'node_modules'] },
  {
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    files: ['**/*.{ts,tsx}'],
    languageOptions: { ecmaVersion: 2022, globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
    },
  },
  {
    files: ['src/*/**/*.{ts,tsx}'],
    ignores: ['src/core/**', 'src/host/**'],
    rules: { 'no-restricted-imports': ['error', { patterns: [intoAnotherFolder] }] },
  },
  {
    files: ['src/core/**/*.{ts,tsx}', 'src/host/**/*.{ts,tsx}'],
    rules: { 'no-restricted-imports': ['error', { patterns: [intoFeatures] }] },
  },
);
