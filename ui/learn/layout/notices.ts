// Notices from the backend, shaped for the notice dialog.
export interface Notice {
  id: unknown
  title: string
  desc: string
  time: string
  attachment: string
}

const pad = (n: number): string => String(n).padStart(2, '0')

/** Seconds or milliseconds since the epoch → "YYYY-MM-DD HH:mm" in local time; "" when empty or zero. */
const DATE_TEXT = /^(\d{4}-\d{2}-\d{2})[ T](\d{2}:\d{2})/

export function formatNoticeTime(value: unknown): string {
  // Some backends send the time already formatted ("2024-03-01 08:30:00").
  if (typeof value === 'string') {
    const m = DATE_TEXT.exec(value.trim())
    if (m) return `${m[1]} ${m[2]}`
  }
  const n = typeof value === 'number' ? value : Number(value)
  if (!value || !Number.isFinite(n) || n === 0) return ''
  const ms = n > 1_000_000_000_000 ? n : n * 1000
  const d = new Date(ms)
  if (Number.isNaN(d.getTime())) return ''
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`
}

export function toNotice(raw: Record<string, unknown>): Notice {
  const text = (v: unknown): string => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v))
  return {
    id: raw.id,
    title: text(raw.title) || '通知',
    desc: text(raw.content),
    time: formatNoticeTime(raw.create_time),
    attachment: text(raw.attachment),
  }
}
