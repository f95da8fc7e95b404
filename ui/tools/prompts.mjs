// Makes the spoken exam prompts (public/music/*.mp3): our own Chinese
// instructions spoken by espeak-ng from pinyin, then silence up to the
// prompt's length (a topic's preparation time included), then a beep that ends
// the file: recording starts when the prompt ends, so a learner who starts at
// the beep loses nothing. Encoded by lame. Skips files that exist and were
// made with this layout.
//   node tools/prompts.mjs [--force]
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, renameSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..')
const musicDir = join(uiDir, 'public', 'music')
const RATE = '22050'
// The beep: 0.3 s quiet, 0.4 s of 1 kHz, 0.1 s quiet, so it ends 0.1 s before the file does.
export const BEEP = { lead: 0.3, tone: 0.4, tail: 0.1, hz: 1000 }
// Bumped whenever the way prompts are put together changes: older files are made again.
const LAYOUT = 2

// seconds: the prompt's whole length; beep: a beep at the end of the file.
export const PROMPTS = [
  { file: 'testplay.mp3', seconds: 12.5, beep: true,
    pinyin: 'xian4 zai4 kai1 shi3 shi4 yin1. qing3 zai4 du1 de5 yi4 sheng1 hou4, yong4 zheng4 chang2 de5 yin1 liang4 lang3 du2 ping2 mu4 shang4 de5 ju4 zi5.' },
  { file: 'SingleSyllable.mp3', seconds: 12.1, beep: true,
    pinyin: 'di4 yi1 ti2, du2 dan1 yin1 jie2 zi4 ci2. qing3 heng2 xiang4 lang3 du2, zai4 du1 de5 yi4 sheng1 hou4 kai1 shi3.' },
  { file: 'MultiSyllable.mp3', seconds: 12.4, beep: true,
    pinyin: 'di4 er4 ti2, du2 duo1 yin1 jie2 zi4 ci2. qing3 heng2 xiang4 lang3 du2, zai4 du1 de5 yi4 sheng1 hou4 kai1 shi3.' },
  { file: 'ReadEssay.mp3', seconds: 9.1, beep: true,
    pinyin: 'di4 san1 ti2, lang3 du2 duan3 wen2. du1 sheng1 hou4 kai1 shi3.' },
  { file: 'TopicSpeaking.mp3', seconds: 61, beep: true,
    pinyin: 'di4 si4 ti2, ming4 ti2 shuo1 hua4. qing3 cong2 liang3 ge4 ti2 mu4 zhong1 xuan3 ze2 yi2 ge4. xian1 zhun3 bei4 san1 shi2 miao3, zai4 du1 de5 yi4 sheng1 hou4 kai1 shi3 shuo1 hua4, shuo1 man3 san1 fen1 zhong1.' },
]

const run = (cmd, args) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString().trim()

function makePrompt(prompt, work, outDir) {
  const speech = join(work, 'speech.wav')
  const norm = join(work, 'norm.wav')
  const beep = join(work, 'beep.wav')
  const padded = join(work, 'padded.wav')
  const joined = join(work, 'joined.wav')
  run('espeak-ng', ['-v', 'cmn-latn-pinyin', '-s', '150', '-w', speech, prompt.pinyin])
  run('sox', [speech, '-r', RATE, '-c', '1', '-b', '16', norm])
  const spoken = Number(run('soxi', ['-D', norm]))
  const beepSeconds = prompt.beep ? BEEP.lead + BEEP.tone + BEEP.tail : 0
  const silence = prompt.seconds - spoken - beepSeconds
  if (!(silence >= 0)) throw new Error(`${prompt.file}: speech and beep take ${spoken + beepSeconds}s, longer than ${prompt.seconds}s`)
  // The silence goes between the speech and the beep, never after the beep.
  run('sox', [norm, padded, 'pad', '0', silence.toFixed(3)])
  if (prompt.beep) {
    run('sox', ['-n', '-r', RATE, '-c', '1', '-b', '16', beep, 'synth', String(BEEP.tone), 'sine', String(BEEP.hz), 'vol', '0.5',
      'pad', String(BEEP.lead), String(BEEP.tail)])
    run('sox', [padded, beep, joined])
  } else {
    renameSync(padded, joined)
  }
  const target = join(outDir, prompt.file)
  run('lame', ['--quiet', '-b', '64', '-m', 'm', joined, target + '.part'])
  renameSync(target + '.part', target)
}

/** Makes the prompts that are missing in `outDir` (all of them with `force`, or when made with another layout). */
export function buildPrompts(outDir = musicDir, { force = false, log = () => {} } = {}) {
  mkdirSync(outDir, { recursive: true })
  const stampFile = join(outDir, '.layout')
  const stamp = JSON.stringify({ layout: LAYOUT, beep: BEEP, prompts: PROMPTS })
  const stale = !existsSync(stampFile) || readFileSync(stampFile, 'utf8') !== stamp
  const missing = PROMPTS.filter((p) => force || stale || !existsSync(join(outDir, p.file)))
  if (missing.length === 0) return
  const work = mkdtempSync(join(tmpdir(), 'kelvox-prompts-'))
  try {
    for (const prompt of missing) {
      makePrompt(prompt, work, outDir)
      log(`prompt ${prompt.file} (${prompt.seconds}s)`)
    }
    writeFileSync(stampFile, stamp)
  } catch (e) {
    throw new Error(`making the exam prompts needs espeak-ng, sox and lame (scripts/setup installs them): ${e.message}`, { cause: e })
  } finally {
    rmSync(work, { recursive: true, force: true })
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  buildPrompts(musicDir, { force: process.argv.includes('--force'), log: console.log })
}
