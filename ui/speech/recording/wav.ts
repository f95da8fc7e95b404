// Raw PCM (16 kHz, mono, 16-bit little-endian) wrapped in a 44-byte WAV header.
export const WAV_SAMPLE_RATE = 16000
export const WAV_CHANNELS = 1
export const WAV_BITS = 16
export const WAV_TYPE = 'audio/wav'

export function wavHeader(dataBytes: number): Uint8Array {
  const header = new Uint8Array(44)
  const view = new DataView(header.buffer)
  const text = (offset: number, value: string): void => {
    for (let i = 0; i < value.length; i++) header[offset + i] = value.charCodeAt(i)
  }
  const blockAlign = (WAV_CHANNELS * WAV_BITS) / 8
  text(0, 'RIFF')
  view.setUint32(4, 36 + dataBytes, true)
  text(8, 'WAVE')
  text(12, 'fmt ')
  view.setUint32(16, 16, true)
  view.setUint16(20, 1, true)
  view.setUint16(22, WAV_CHANNELS, true)
  view.setUint32(24, WAV_SAMPLE_RATE, true)
  view.setUint32(28, WAV_SAMPLE_RATE * blockAlign, true)
  view.setUint16(32, blockAlign, true)
  view.setUint16(34, WAV_BITS, true)
  text(36, 'data')
  view.setUint32(40, dataBytes, true)
  return header
}
