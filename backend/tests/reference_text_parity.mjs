// The interface's reference-text builder (ui/core/utils/refText.ts) and the
// backend's (pinyin_ref.cpp) must give the same text for every word, word
// list and passage of the seed, and for a few hand-made edge cases.
//   node reference_text_parity.mjs --dump EXE --ui-dir DIR --seed FILE
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const arg = (name) => {
  const at = process.argv.indexOf(name);
  if (at < 0) throw new Error(`missing ${name}`);
  return resolve(process.argv[at + 1]);
};
const dumpExe = arg('--dump');
const uiDir = arg('--ui-dir');
const seed = JSON.parse(readFileSync(arg('--seed'), 'utf8'));

const work = mkdtempSync(join(tmpdir(), 'reftext-parity-'));
try {
  // The interface's builder as it is shipped: bundled from its TypeScript with the shared table.
  const esbuild = createRequire(join(uiDir, 'package.json'))('esbuild');
  const bundle = join(work, 'refText.mjs');
  esbuild.buildSync({
    entryPoints: [join(uiDir, 'core', 'utils', 'refText.ts')], bundle: true, format: 'esm', platform: 'node',
    outfile: bundle, logLevel: 'error',
  });
  const ui = await import(pathToFileURL(bundle).href);

  const isChar = (v) => v && typeof v === 'object' && !Array.isArray(v) && typeof v.text === 'string' && typeof v.pinyin === 'string';
  const isCharList = (v) => Array.isArray(v) && v.length > 0 && v.every(isChar);
  const isWordList = (v) => Array.isArray(v) && v.length > 0 && v.every(isCharList);

  const cases = [];
  const add = (kind, input, where) => cases.push({ kind, input, where });
  (function walk(value, where) {
    if (isCharList(value)) {
      add('syllables', value, where);
      add('words', [value], where);
      return;
    }
    if (isWordList(value)) {
      add('words', value, where);
      add('syllables', value.flat(), where);
      add('passage', value, where);
    }
    if (Array.isArray(value)) value.forEach((item, i) => walk(item, `${where}[${i}]`));
    else if (value && typeof value === 'object') for (const [key, item] of Object.entries(value)) walk(item, `${where}.${key}`);
  })(seed, 'seed');
  const seedCases = cases.length;

  const w = (text, ...pinyin) => Array.from(text).map((t, i) => ({ text: t, pinyin: pinyin[i] ?? '' }));
  const edge = [
    w('朋友', 'péng', 'yǒu'), w('同学们', 'tóng', 'xué', 'men'), w('为什么', 'wèi', 'shén', 'me'), w('桌子', 'zhuō', 'zi'),
    w('花儿', 'huā', 'ér'), w('女儿', 'nǚ', 'ér'), w('一点儿', 'yī', 'diǎn', ''), w('嗯', 'ǹg'), w('欸', 'ê'), w('呣', 'ḿ'),
    w('绿', 'lǜ'), w('你好！', 'nǐ', 'hǎo', ''), w('，', ''), w('吗', 'ma'), w('子', 'zi3'), w('桌子', 'zhuō', 'ê'), w('A字', 'a', 'zì'),
    w('一体。跑步', 'yī', 'tǐ', '', 'pǎo', 'bù'), w('你好，“我”！走', 'nǐ', 'hǎo', '', '', 'wǒ', '', '', 'zǒu'),
    w('走一走', 'zǒu', 'yī', 'zǒu'), w('一天一天', 'yī', 'tiān', 'yī', 'tiān'), w('，一，', '', 'yī', ''),
  ];
  for (const word of edge) {
    add('syllables', word, 'edge');
    add('words', [word], 'edge');
  }
  add('words', edge, 'edge');
  add('passage', edge, 'edge');

  const built = { syllables: ui.annotateSyllables, words: ui.annotateWords, passage: (p) => ui.annotatePassage(p.flat()) };
  const casesFile = join(work, 'cases.json');
  writeFileSync(casesFile, JSON.stringify(cases.map(({ kind, input }) => ({ kind, input }))));
  const backend = JSON.parse(execFileSync(dumpExe, [casesFile], { encoding: 'utf8', maxBuffer: 64 << 20 }));
  if (backend.length !== cases.length) throw new Error(`backend answered ${backend.length} texts for ${cases.length} cases`);

  // The first difference with a little context on each side, so long passages stay readable.
  const around = (a, b) => {
    const A = Array.from(a), B = Array.from(b);
    let at = 0;
    while (at < A.length && at < B.length && A[at] === B[at]) at++;
    const from = Math.max(0, at - 20);
    return [A.slice(from, at + 40).join(''), B.slice(from, at + 40).join('')].map((t) => (from > 0 ? '…' : '') + t);
  };
  const differing = [];
  cases.forEach((c, i) => {
    const fromUi = built[c.kind](c.input);
    if (fromUi === backend[i]) return;
    const [ui, be] = around(fromUi, backend[i]);
    differing.push(`${c.where} (${c.kind}):\n  interface ${JSON.stringify(ui)}\n  backend   ${JSON.stringify(be)}`);
  });
  if (seedCases < 100) throw new Error(`only ${seedCases} cases found in the seed`);
  if (differing.length) {
    console.error(`${differing.length} of ${cases.length} reference texts differ:\n${differing.slice(0, 40).join('\n')}`);
    process.exitCode = 1;
  } else {
    console.log(`${cases.length} reference texts identical (${seedCases} from the seed)`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
