// Builds backend/seed/seed.json from texts.mjs: every character gets its
// tone-marked pinyin from pinyin-pro (dictionary tones, no sandhi). Run with
//   node backend/seed/generate.mjs
// from the repository root after `npm install` in ui/. The output is committed.
import { createRequire } from 'node:module';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as T from './texts.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../ui/package.json'));
const { pinyin } = require('pinyin-pro');

const isHan = (c) => /\p{Script=Han}/u.test(c);
const dict = {};

// pinyin-pro gives the structural particles 地 (after an adverbial) and 得
// (before a complement, and in 记得) their dictionary tones; they are read
// neutral, and the reference text and the model audio follow the seed.
const NEUTRAL_PARTICLES = [/(?<=好奇|静静|沉甸甸|远远|一朵)地/gu, /(?<=黑|变|记)得/gu];

function chars(text) {
  const arr = [...text];
  const py = pinyin(text, { type: 'array', toneSandhi: false, nonZh: 'consecutive' });
  // pinyin-pro answers one entry per Han character and one per run of other characters.
  const out = [];
  let j = 0;
  for (let i = 0; i < arr.length; i++) {
    const c = arr[i];
    if (isHan(c)) {
      const p = py[j++] ?? '';
      out.push({ text: c, pinyin: p });
      if (!(c in dict)) dict[c] = pinyin(c, { toneSandhi: false });
    } else {
      out.push({ text: c, pinyin: '' });
      // skip the non-Han run in the pinyin array once, at its start
      if (i === 0 || isHan(arr[i - 1])) j++;
    }
  }
  for (const pattern of NEUTRAL_PARTICLES)
    for (const match of text.matchAll(pattern)) out[[...text.slice(0, match.index)].length].pinyin = 'de';
  return out;
}
const single = (c) => chars(c)[0];
const word = (w) => chars(w);
const paragraphs = (ps) => ps.map(chars);

const pool = [...new Set([...T.charPool].filter(isHan))];
const words = [...new Set(T.wordPool)];
const initialOf = (c) => pinyin(c, { pattern: 'initial', toneSandhi: false });
const finalOf = (c) => pinyin(c, { pattern: 'final', toneType: 'none', toneSandhi: false });

// Mock-exam papers: 100 characters, 50 words, one passage, two topics each.
const examPapers = T.passages.map((passage, k) => ({
  title: `普通话水平测试模拟卷（${['一', '二', '三'][k]}）`,
  lock: 0,
  monosyllable: pool.slice(k * 100, k * 100 + 100).map(single),
  polysyllabic: Array.from({ length: 50 }, (_, i) => word(words[(k * 50 + i) % words.length])),
  reading: { title: passage.title, paragraphs: paragraphs(passage.text) },
  topics: T.topics[k],
}));
if (pool.length < 300) throw new Error(`character pool too small: ${pool.length}`);

// Practice papers by test type (fast = 5).
const practice = [];
for (let k = 0; k < 3; k++)
  practice.push({ test_type: 1, title: `单音节字词练习 ${k + 1}`, items: pool.slice(k * 50 + 20, k * 50 + 70).map((c) => [single(c)]) });
for (let k = 0; k < 3; k++)
  practice.push({ test_type: 2, title: `多音节词语练习 ${k + 1}`, items: words.slice(k * 30 + 15, k * 30 + 45).map(word) });
for (let k = 0; k < 2; k++)
  practice.push({ test_type: 6, title: `基础练习 ${k + 1}`, items: words.slice(100 + k * 40, 140 + k * 40).map(word) });
for (let k = 0; k < 2; k++)
  practice.push({ test_type: 5, title: `易混淆字词对比 ${k + 1}`, items: T.contrastPairs.slice(k * 10, k * 10 + 10).flat().map(word) });
T.passages.forEach((p) => practice.push({ test_type: 3, title: p.title, paragraphs: paragraphs(p.text) }));
T.sampleTalks.forEach((p) => practice.push({ test_type: 4, title: p.title, paragraphs: paragraphs(p.text) }));

// Special practice: categories per item type and papers in each.
const byInitial = (set) => pool.filter((c) => set.includes(initialOf(c)));
const byFinal = (set) => pool.filter((c) => set.includes(finalOf(c)));
const lines = (list, n) => Array.from({ length: Math.ceil(list.length / n) }, (_, i) => list.slice(i * n, i * n + n));
const special = [
  { test_type: 1, title: '翘舌音', chars: byInitial(['zh', 'ch', 'sh', 'r']) },
  { test_type: 1, title: '平舌音', chars: byInitial(['z', 'c', 's']) },
  { test_type: 1, title: '前鼻韵母', chars: byFinal(['an', 'en', 'in', 'un', 'ian', 'uan', 'van', 'vn']) },
  { test_type: 1, title: '后鼻韵母', chars: byFinal(['ang', 'eng', 'ing', 'ong', 'iang', 'uang', 'iong']) },
  { test_type: 2, title: '轻声词语', words: words.filter((w) => /子$|头$|们$|^东西$|^明白$|^朋友$|^地方$|^时候$|^喜欢$|^衣服$|^豆腐$|^葡萄$|^萝卜$|^蘑菇$|^先生$|^姑娘$|^耳朵$|^眼睛$|^嘴巴$|^眉毛$|^头发$|^窗户$|^玻璃$|^钥匙$|^灯笼$|^力气$|^消息$|^凉快$|^暖和$|^便宜$|^麻烦$|^早上$|^晚上$|^行李$|^认识$|^告诉$|^知识$|^休息$|^漂亮$|^舒服$/.test(w)) },
  { test_type: 2, title: '常用词语', words: words.slice(30, 110) },
  { test_type: 3, title: '朗读作品', passages: T.passages },
  { test_type: 4, title: '命题说话', talks: T.sampleTalks },
].map((c) => {
  const papers = [];
  if (c.chars) lines(c.chars, 20).forEach((part, i) => part.length >= 8 && papers.push({ title: `${c.title}练习 ${i + 1}`, lines: lines(part.map(single), 10) }));
  if (c.words) lines(c.words, 20).forEach((part, i) => papers.push({ title: `${c.title}练习 ${i + 1}`, lines: part.map(word) }));
  if (c.passages) c.passages.forEach((p) => papers.push({ title: p.title, lines: paragraphs(p.text) }));
  if (c.talks) c.talks.forEach((p) => papers.push({ title: p.title, lines: paragraphs(p.text) }));
  return { test_type: c.test_type, title: c.title, papers };
});

// Pronunciation items with skill texts.
const initials = [
  ['b', '双唇音', '双唇紧闭，阻住气流，然后突然放开，气流较弱，不送气。', '八 杯 本'],
  ['p', '双唇音', '发音部位与 b 相同，除阻时有一股较强的气流冲出，是送气音。', '怕 盘 跑'],
  ['m', '双唇音', '双唇闭合，软腭下垂，气流从鼻腔流出，声带振动。', '妈 门 米'],
  ['f', '唇齿音', '上齿轻触下唇，气流从唇齿间的缝隙摩擦而出。', '发 飞 风'],
  ['d', '舌尖中音', '舌尖抵住上齿龈，阻住气流后突然放开，不送气。', '大 刀 地'],
  ['t', '舌尖中音', '发音部位与 d 相同，除阻时送出较强气流。', '他 太 田'],
  ['n', '舌尖中音', '舌尖抵住上齿龈，软腭下垂，气流从鼻腔出来。注意与 l 区分。', '拿 男 你'],
  ['l', '舌尖中音', '舌尖抵住上齿龈，气流从舌头两边流出，是边音。', '来 老 离'],
  ['g', '舌根音', '舌根抵住软腭，阻住气流后突然放开，不送气。', '给 高 工'],
  ['k', '舌根音', '发音部位与 g 相同，送气。', '开 看 口'],
  ['h', '舌根音', '舌根接近软腭，气流从缝隙中摩擦而出。', '好 黑 花'],
  ['j', '舌面音', '舌面前部抵住硬腭前部，气流冲开一条窄缝摩擦而出，不送气。', '家 机 金'],
  ['q', '舌面音', '发音部位与 j 相同，送气。', '七 桥 青'],
  ['x', '舌面音', '舌面前部接近硬腭前部，气流从缝隙中摩擦而出。', '西 下 小'],
  ['zh', '翘舌音', '舌尖上翘抵住硬腭前部，先阻塞后摩擦，不送气。', '知 住 中'],
  ['ch', '翘舌音', '发音部位与 zh 相同，送气。', '吃 出 车'],
  ['sh', '翘舌音', '舌尖上翘接近硬腭前部，气流摩擦而出。', '沙 山 书'],
  ['r', '翘舌音', '发音部位与 sh 相同，声带振动。', '人 日 热'],
  ['z', '平舌音', '舌尖平伸抵住上齿背，先阻塞后摩擦，不送气。', '字 走 早'],
  ['c', '平舌音', '发音部位与 z 相同，送气。', '次 草 从'],
  ['s', '平舌音', '舌尖接近上齿背，气流从缝隙中摩擦而出。', '三 色 四'],
];
const finals = [
  ['an', '前鼻韵母', '先发 a，舌尖随即抵住上齿龈，气流从鼻腔出来，收音在前。'],
  ['en', '前鼻韵母', '先发 e，舌尖抵住上齿龈收音。'],
  ['in', '前鼻韵母', '先发 i，舌尖抵住上齿龈收音。'],
  ['ang', '后鼻韵母', '先发 a，舌根抬起抵住软腭，收音在后。'],
  ['eng', '后鼻韵母', '先发 e，舌根抵住软腭收音。'],
  ['ing', '后鼻韵母', '先发 i，舌根抵住软腭收音。'],
  ['ong', '后鼻韵母', '先发 o，舌根抵住软腭收音，双唇略圆。'],
  ['ai', '复韵母', '从 a 滑向 i，前响后轻，口形由大到小。'],
  ['ao', '复韵母', '从 a 滑向 o，前响后轻。'],
  ['ou', '复韵母', '从 o 滑向 u，双唇逐渐收圆。'],
];
const wordsWith = (pred) => words.filter((w) => [...w].some(pred)).slice(0, 12).map(word);
const pronounceTypes = [
  {
    title: '声母',
    items: initials.map(([l, sound, skill, demo]) => ({
      sound, letter: l, skill_title: `${l} 的发音要领`, skill_content: skill, demonstrator: demo,
      monosyllable: pool.filter((c) => initialOf(c) === l).slice(0, 18).map((c) => [single(c)]),
      polysyllabic: wordsWith((c) => isHan(c) && initialOf(c) === l),
    })),
  },
  {
    title: '韵母',
    items: finals.map(([l, sound, skill]) => ({
      sound, letter: l, skill_title: `${l} 的发音要领`, skill_content: skill, demonstrator: '',
      monosyllable: pool.filter((c) => finalOf(c) === l).slice(0, 18).map((c) => [single(c)]),
      polysyllabic: wordsWith((c) => isHan(c) && finalOf(c) === l),
    })),
  },
  {
    title: '声调',
    items: [
      ['第一声', '高而平，调值 55，声音保持在高处不升不降。', 1],
      ['第二声', '由中向高升，调值 35，像提问时的语气。', 2],
      ['第三声', '先降后升，调值 214，低处要拖得稍长。', 3],
      ['第四声', '由高到低全降，调值 51，干脆有力。', 4],
    ].map(([l, skill, tone]) => ({
      sound: '四声', letter: l, skill_title: `${l}的发音要领`, skill_content: skill, demonstrator: '',
      monosyllable: pool.filter((c) => pinyin(c, { pattern: 'num', toneSandhi: false }) === String(tone)).slice(0, 18).map((c) => [single(c)]),
      polysyllabic: words.filter((w) => pinyin(w, { pattern: 'num', type: 'array', toneSandhi: false }).every((n) => n === String(tone))).slice(0, 12).map(word),
    })),
  },
];

const seed = {
  examPapers, practice, special, pronounceTypes,
  courses: T.courses, notices: T.notices, versions: T.versions, centers: T.centers,
  dict,
};
writeFileSync(join(here, 'seed.json'), JSON.stringify(seed));
console.log(`seed.json: ${examPapers.length} exam papers, ${practice.length} practice papers, ${Object.keys(dict).length} characters`);
