export type LogLevel = 'DEBUG' | 'INFO' | 'WARN' | 'ERROR'

/** Turns whatever a writer passed into the entry's message text. */
export function serializeLogValue(value: unknown): string {
  if (value instanceof Error) {
    return `${value.message}\n${value.stack ?? ''}`.trim()
  }
  if (typeof value === 'string') return value
  try {
    const json = JSON.stringify(value)
    // JSON.stringify(undefined) and functions give undefined
    return json === undefined ? String(value) : json
  } catch {
    return String(value)
  }
}

export function consoleLine(level: LogLevel, module: string, message: string, now: Date = new Date()): string {
  return `[${now.toLocaleTimeString()}] [${level}] [${module}] ${message}`
}
