// @vitest-environment node
// The prompt build: in every prompt the beep is the file's last sound and ends
// within 0.5 s of the file's end (recording starts when the prompt ends), the
// spoken instruction comes before it, and the file has the prompt's length.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { BEEP, PROMPTS, buildPrompts } from './prompts.mjs'
import { promptTiming } from './promptTiming.mjs'

const haveTools = ['espeak-ng', 'sox', 'lame'].every((tool) => {
  try {
    execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' })
    return true
  } catch {
    return false
  }
})

describe.skipIf(!haveTools)('spoken exam prompts', () => {
  const out = mkdtempSync(join(tmpdir(), 'kelvox-prompts-test-'))
  beforeAll(() => buildPrompts(out, { force: true }), 120_000)
  afterAll(() => rmSync(out, { recursive: true, force: true }))

  it.each(PROMPTS.map((p) => [p.file, p] as const))('%s ends with its beep', (_file, prompt) => {
    const t = promptTiming(join(out, prompt.file))
    expect(Math.abs(t.duration - prompt.seconds)).toBeLessThan(0.15)
    // The beep ends the file: a learner who starts at it loses nothing.
    expect(t.duration - t.beepEnd).toBeLessThanOrEqual(0.5)
    expect(t.beepEnd - t.beepStart).toBeGreaterThan(BEEP.tone - 0.1)
    expect(t.beepEnd - t.beepStart).toBeLessThan(BEEP.tone + 0.1)
    expect(t.crossingsPerSecond / (2 * BEEP.hz)).toBeGreaterThan(0.85)
    expect(t.crossingsPerSecond / (2 * BEEP.hz)).toBeLessThan(1.15)
    // The instruction is spoken before it, with the silence (preparation time) between.
    expect(t.speechEnd).toBeGreaterThan(1)
    expect(t.speechEnd).toBeLessThan(t.beepStart - 0.2)
  })

  it('keeps the topic prompt\'s preparation silence before its beep', () => {
    const topic = PROMPTS.find((p) => p.file === 'TopicSpeaking.mp3')!
    const t = promptTiming(join(out, topic.file))
    // Topics become selectable at 12 s and the first is chosen at 25 s: the speech is over by then,
    // and the beep comes only at the end of the preparation.
    expect(t.speechEnd).toBeLessThan(25)
    expect(t.beepStart).toBeGreaterThan(topic.seconds - 1.5)
  })

  it('makes prompts again when they were made with another layout', () => {
    const made: string[] = []
    buildPrompts(out, { log: (line: string) => made.push(line) })
    expect(made).toEqual([]) // up to date: nothing made
    writeFileSync(join(out, '.layout'), 'old')
    buildPrompts(out, { log: (line: string) => made.push(line) })
    expect(made).toHaveLength(PROMPTS.length)
  }, 120_000)
})
