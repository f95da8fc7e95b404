// Recording file names: local YYYYMMDDHHmmss, "_", six random [0-9a-z]; the host adds the extension.
const ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz'

function randomSuffix(length: number): string {
  const bytes = new Uint8Array(length)
  crypto.getRandomValues(bytes)
  return Array.from(bytes, (b) => ALPHABET[b % ALPHABET.length]).join('')
}

export function recordingFileName(at: Date = new Date()): string {
  const two = (n: number): string => String(n).padStart(2, '0')
  const stamp = `${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}${two(at.getHours())}${two(at.getMinutes())}${two(at.getSeconds())}`
  return `${stamp}_${randomSuffix(6)}`
}

export type RecordingType = 'test_voice' | 'single_syllable' | 'multi_syllable' | 'read_essay' | 'topic_speaking'
