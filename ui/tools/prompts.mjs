// Makes the spoken exam prompts (public/music/*.mp3): our own Chinese
// instructions spoken by espeak-ng from pinyin, a beep from sox, padded with
// silence to each prompt's length and encoded by lame. Skips files that exist.
//   node tools/prompts.mjs [--force]
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, rmSync, renameSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..')
const outDir = join(uiDir, 'public', 'music')
const force = process.argv.includes('--force')
const RATE = '22050'

// seconds: the prompt's whole length; beep: a beep at the end of the speech.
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

function makePrompt(prompt, work) {
  const speech = join(work, 'speech.wav')
  const norm = join(work, 'norm.wav')
  const beep = join(work, 'beep.wav')
  const joined = join(work, 'joined.wav')
  const padded = join(work, 'padded.wav')
  run('espeak-ng', ['-v', 'cmn-latn-pinyin', '-s', '150', '-w', speech, prompt.pinyin])
  run('sox', [speech, '-r', RATE, '-c', '1', '-b', '16', norm])
  run('sox', ['-n', '-r', RATE, '-c', '1', '-b', '16', beep, 'synth', '0.4', 'sine', '1000', 'vol', '0.5', 'pad', '0.3', '0.1'])
  run('sox', prompt.beep ? [norm, beep, joined] : [norm, joined])
  const spoken = Number(run('soxi', ['-D', joined]))
  if (!(spoken < prompt.seconds)) throw new Error(`${prompt.file}: speech is ${spoken}s, longer than ${prompt.seconds}s`)
  run('sox', [joined, padded, 'pad', '0', (prompt.seconds - spoken).toFixed(3)])
  const target = join(outDir, prompt.file)
  run('lame', ['--quiet', '-b', '64', '-m', 'm', padded, target + '.part'])
  renameSync(target + '.part', target)
}

function main() {
  mkdirSync(outDir, { recursive: true })
  const missing = PROMPTS.filter((p) => force || !existsSync(join(outDir, p.file)))
  if (missing.length === 0) return
  const work = mkdtempSync(join(tmpdir(), 'kelvox-prompts-'))
  try {
    for (const prompt of missing) {
      makePrompt(prompt, work)
      console.log(`prompt ${prompt.file} (${prompt.seconds}s)`)
    }
  } catch (e) {
    throw new Error(`making the exam prompts needs espeak-ng, sox and lame (scripts/setup installs them): ${e.message}`, { cause: e })
  } finally {
    rmSync(work, { recursive: true, force: true })
  }
}

main()
