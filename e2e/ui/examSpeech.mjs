#!/usr/bin/env node
// Spoken answers of a mock exam, made from the exam paper's own pinyin
// ("examData") with espeak-ng's cmn-latn-pinyin voice: the lines each section
// reads and the WAV files (48 kHz mono 16-bit) holding them. Shared by the
// browser and the desktop exam tests.
//
// As a program (for the desktop test):
//   node e2e/ui/examSpeech.mjs EXAM_DATA.json OUT_DIR [LEAD_S TAIL_S]
// writes OUT_DIR/{single,multi,passage,topic}.wav and prints
// {"single": {"file", "seconds", "leadS"}, ...} (seconds: the speech alone).
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { numbered, sayChars } from './pinyin.mjs'
import { promptTiming } from '../../ui/tools/promptTiming.mjs'

/** The single-syllable section's characters as numbered pinyin ("ma1"), in order. */
export const singleSyllables = (examData) => examData.monosyllable.map((c) => numbered(c.pinyin))

/** What each section reads aloud, and how fast (espeak-ng words a minute). */
export function answerLines(examData) {
  return {
    single: { text: singleSyllables(examData).join(', '), rate: 140 },
    multi: { text: examData.polysyllabic.map((w) => w.map((c) => numbered(c.pinyin)).join('')).join(', '), rate: 140 },
    passage: { text: examData.reading.map(sayChars).join(' . '), rate: 175 },
    // No speech recognition exists locally: the topic answer is fluent Mandarin speech, two of the passage's paragraphs.
    topic: { text: sayChars(examData.reading[0]) + ' . ' + sayChars(examData.reading[1] ?? []), rate: 150 },
  }
}

/** How long after the beep's end a learner starts speaking. */
export const REACTION_S = 0.3

/**
 * A learner answers at the prompt's beep; recording starts when the prompt
 * file ends. From the prompt file itself: the silence the recording holds
 * before the answer (`leadS`), or the part of the answer said before recording
 * started, which the recording never hears (`cutS`).
 */
export function answerAtBeep(promptFile) {
  const t = promptTiming(promptFile)
  const early = t.duration - t.beepEnd - REACTION_S
  return { leadS: Math.max(0, -early), cutS: Math.max(0, early), afterBeepS: t.duration - t.beepEnd }
}

/**
 * espeak-ng speech as a 48 kHz mono WAV in `dir`: `leadS` of silence, the
 * speech without its first `cutS` seconds, `tailS` of silence.
 */
export function speechFile(dir, name, text, leadS, tailS, rate = 140, cutS = 0) {
  const raw = join(dir, `${name}.raw.wav`)
  const file = join(dir, `${name}.wav`)
  execFileSync('espeak-ng', ['-v', 'cmn-latn-pinyin', '-s', String(rate), '-w', raw, text])
  execFileSync('sox', ['-V1', '-v', '0.8', raw, '-r', '48000', '-c', '1', '-b', '16', file,
    'trim', String(cutS), 'pad', String(leadS), String(tailS)])
  const seconds = Number(execFileSync('soxi', ['-D', raw]).toString().trim()) - cutS
  return { file, seconds, leadS, cutS }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [examDataFile, outDir, lead = '0', tail = '0'] = process.argv.slice(2)
  if (!examDataFile || !outDir) {
    console.error('usage: examSpeech.mjs EXAM_DATA.json OUT_DIR [LEAD_S TAIL_S]')
    process.exit(2)
  }
  mkdirSync(outDir, { recursive: true })
  const examData = JSON.parse(readFileSync(examDataFile, 'utf8'))
  const files = {}
  for (const [name, line] of Object.entries(answerLines(examData))) {
    files[name] = speechFile(outDir, name, line.text, Number(lead), Number(tail), line.rate)
  }
  console.log(JSON.stringify(files))
}
