// Device lists from the host's device commands and the choice of current ones.
export interface Device {
  deviceId: string
  label: string
  kind?: string
  isDefault?: boolean
}

export interface DeviceState {
  microphoneList: Device[]
  speakerList: Device[]
  cameraList: Device[]
  currentMic: string
  selectedMic: string
  currentSpeaker: string
  selectedSpeaker: string
  currentCamera: string
  selectedCamera: string
}

export const DEFAULT_SPEAKER_LABEL = '默认输出'

export const emptyDevices = (): DeviceState => ({
  microphoneList: [],
  speakerList: [],
  cameraList: [],
  currentMic: '',
  selectedMic: '',
  currentSpeaker: DEFAULT_SPEAKER_LABEL,
  selectedSpeaker: '',
  currentCamera: '',
  selectedCamera: '',
})

/** A cached state with missing lists empty and missing labels/ids empty. */
export function fromCache(data: Partial<DeviceState>): DeviceState {
  const list = (v: unknown): Device[] => (Array.isArray(v) ? (v as Device[]) : [])
  const text = (v: unknown): string => (typeof v === 'string' ? v : '')
  return {
    microphoneList: list(data.microphoneList),
    speakerList: list(data.speakerList),
    cameraList: list(data.cameraList),
    currentMic: text(data.currentMic),
    selectedMic: text(data.selectedMic),
    currentSpeaker: text(data.currentSpeaker) || DEFAULT_SPEAKER_LABEL,
    selectedSpeaker: text(data.selectedSpeaker),
    currentCamera: text(data.currentCamera),
    selectedCamera: text(data.selectedCamera),
  }
}

function parseList(data: string): unknown {
  return JSON.parse(data) as unknown
}

const hasId = (d: unknown): d is Device =>
  d !== null && typeof d === 'object' && typeof (d as Device).deviceId === 'string' && (d as Device).deviceId !== ''

/** Applies the audio device list (a JSON text) to the state. */
export function applyAudioDevices(state: DeviceState, data: string): DeviceState {
  const parsed = parseList(data)
  const all = Array.isArray(parsed) ? parsed.filter(hasId) : []
  const mics = all.filter((d) => d.kind === 'audioinput')
  const speakers = all.filter((d) => d.kind === 'audiooutput')
  const next = { ...state, microphoneList: mics, speakerList: speakers }
  if (!next.currentMic) {
    const mic = mics.find((d) => d.isDefault) ?? mics[0]
    if (mic) {
      next.currentMic = mic.label
      next.selectedMic = mic.deviceId
    }
  }
  const defaultSpeaker = speakers.find((d) => d.isDefault)
  const speaker = defaultSpeaker ?? (next.currentSpeaker === DEFAULT_SPEAKER_LABEL ? speakers[0] : undefined)
  if (speaker) {
    next.currentSpeaker = speaker.label
    next.selectedSpeaker = speaker.deviceId
  }
  return next
}

/** Applies the camera answer (one object or a list, as JSON text). */
export function applyCameras(state: DeviceState, data: string): DeviceState {
  const parsed = parseList(data)
  const cams = (Array.isArray(parsed) ? parsed : [parsed]).filter(hasId)
  const first = cams[0]
  return { ...state, cameraList: cams, currentCamera: first ? first.label : state.currentCamera, selectedCamera: first ? first.deviceId : state.selectedCamera }
}
