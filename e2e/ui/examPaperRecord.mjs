// The exam paper record as the device check stores it ("examData"), from the
// paper-details answer; shared by the browser exam tests.
export function examPaperRecord(details, paper) {
  const num = (v) => (typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v)) ? Number(v) : 0)
  const entry = (c) => ({ text: c?.text ?? '', pinyin: c?.pinyin ?? '', confidence_level: c?.confidence_level ?? 0 })
  const d = details
  return {
    monosyllable: d.monosyllable.words.map((w) => entry(w[0])),
    polysyllabic: d.polysyllabic.words.map((w) => w.map(entry)),
    reading: d.reading.words.map((w) => w.map(entry)),
    proposition: (d.proposition.words ?? []).map((w) => w.map(entry)),
    propositionTitles: d.proposition.paper_proposition.map((p) => ({ id: p.id, title: p.title, special_reminder: p.special_reminder ?? '' })),
    monosyllable_audio: d.monosyllable_audio, polysyllabic_audio: d.polysyllabic_audio, reading_audio: d.reading.standard_audio,
    monosyllable_title: d.monosyllable_title, polysyllabic_title: d.polysyllabic_title,
    reading_title: d.reading_title, proposition_title: d.proposition_title,
    monosyllable_min: num(d.monosyllable.audio_min_mock), monosyllable_max: num(d.monosyllable.audio_max_mock),
    polysyllabic_min: num(d.polysyllabic.audio_min_mock), polysyllabic_max: num(d.polysyllabic.audio_max_mock),
    reading_min: num(d.reading.audio_min_mock), reading_max: num(d.reading.audio_max_mock),
    proposition_min: num(d.proposition.audio_min_mock), proposition_max: num(d.proposition.audio_max_mock),
    monosyllable_id: d.monosyllable.id ?? '', polysyllabic_id: d.polysyllabic.id ?? '',
    reading_id: d.reading.id ?? '', proposition_id: d.proposition.id ?? '',
    reading_paper_result: d.reading.paper_result ?? '', paper_id: String(paper.id), fast: paper.fast ?? '2',
  }
}
