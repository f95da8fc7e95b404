// The exam paper record ("examData") built from /test_paper/details.
import { readLocal, writeLocal } from '@/core/utils/storage'
import type { PaperListItem } from './api'

export const EXAM_DATA_KEY = 'examData'

export interface CharEntry {
  text: string
  pinyin: string
  confidence_level: unknown
}

export interface PropositionTitle {
  id: unknown
  title: string
  special_reminder: string
}

export interface ExamPaperRecord {
  monosyllable: CharEntry[]
  polysyllabic: CharEntry[][]
  reading: CharEntry[][]
  proposition: CharEntry[][]
  propositionTitles: PropositionTitle[]
  monosyllable_audio: unknown
  polysyllabic_audio: unknown
  reading_audio: unknown
  monosyllable_title: string
  polysyllabic_title: string
  reading_title: string
  proposition_title: string
  monosyllable_min: number
  monosyllable_max: number
  polysyllabic_min: number
  polysyllabic_max: number
  reading_min: number
  reading_max: number
  proposition_min: number
  proposition_max: number
  monosyllable_id: unknown
  polysyllabic_id: unknown
  reading_id: unknown
  proposition_id: unknown
  reading_paper_result: string
  paper_id: string
  fast: unknown
}

type Rec = Record<string, unknown>
const rec = (v: unknown): Rec => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Rec) : {})
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : [])
const text = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v))

function entry(v: unknown): CharEntry {
  const r = rec(v)
  return { text: text(r.text), pinyin: text(r.pinyin), confidence_level: r.confidence_level ?? 0 }
}
const entries = (v: unknown): CharEntry[] => list(v).map(entry)
const lines = (v: unknown): CharEntry[][] => list(v).map(entries)

/** A number, 0 when missing or not numeric ("12" counts, "abc" does not). */
export function numberOr0(v: unknown): number {
  if (typeof v === 'number') return Number.isFinite(v) ? v : 0
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v)
    return Number.isFinite(n) ? n : 0
  }
  return 0
}

const idOf = (section: Rec): unknown => (section.id === undefined || section.id === null ? '' : section.id)

export function buildExamPaper(details: unknown, paper: PaperListItem | null): ExamPaperRecord {
  const d = rec(details)
  const mono = rec(d.monosyllable)
  const poly = rec(d.polysyllabic)
  const reading = rec(d.reading)
  const prop = rec(d.proposition)
  return {
    monosyllable: list(mono.words).map((w) => {
      const first = list(w)[0]
      return first === undefined ? { text: '', pinyin: '', confidence_level: 0 } : entry(first)
    }),
    polysyllabic: lines(poly.words),
    reading: lines(reading.words),
    proposition: lines(prop.words),
    propositionTitles: list(prop.paper_proposition).map((p) => {
      const r = rec(p)
      return { id: r.id, title: text(r.title), special_reminder: text(r.special_reminder) }
    }),
    monosyllable_audio: d.monosyllable_audio,
    polysyllabic_audio: d.polysyllabic_audio,
    reading_audio: reading.standard_audio,
    monosyllable_title: text(d.monosyllable_title),
    polysyllabic_title: text(d.polysyllabic_title),
    reading_title: text(d.reading_title),
    proposition_title: text(d.proposition_title),
    monosyllable_min: numberOr0(mono.audio_min_mock),
    monosyllable_max: numberOr0(mono.audio_max_mock),
    polysyllabic_min: numberOr0(poly.audio_min_mock),
    polysyllabic_max: numberOr0(poly.audio_max_mock),
    reading_min: numberOr0(reading.audio_min_mock),
    reading_max: numberOr0(reading.audio_max_mock),
    proposition_min: numberOr0(prop.audio_min_mock),
    proposition_max: numberOr0(prop.audio_max_mock),
    monosyllable_id: idOf(mono),
    polysyllabic_id: idOf(poly),
    reading_id: idOf(reading),
    proposition_id: idOf(prop),
    reading_paper_result: text(reading.paper_result),
    paper_id: text(paper?.id),
    fast: paper?.fast === undefined || paper?.fast === null ? '2' : paper.fast,
  }
}

export function saveExamPaper(record: ExamPaperRecord): void {
  writeLocal(EXAM_DATA_KEY, JSON.stringify(record))
}

export function readExamPaper(): ExamPaperRecord | null {
  const raw = readLocal(EXAM_DATA_KEY)
  if (raw === null) return null
  try {
    const v: unknown = JSON.parse(raw)
    return v && typeof v === 'object' ? (v as ExamPaperRecord) : null
  } catch {
    return null
  }
}
