// Public addresses of recordings and the choice of the one a section submits.
import { engineAudioUrl } from '../engine/recognisedText'
import { UPLOAD_CONFIG } from './uploadConfig'
import type { UploadRecord } from './persist'

const usable = (address: unknown): address is string =>
  typeof address === 'string' && address !== '' && !address.includes('undefined')

/** storage origin + "/" + key, or "" when the key is missing or holds "undefined". */
export function uploadedAddress(upload: UploadRecord | null | undefined, storageOrigin = UPLOAD_CONFIG.domain): string {
  const key = upload?.remoteKey
  return usable(key) ? `${storageOrigin}/${key}` : ''
}

/** The uploaded address when usable, else the engine's own audio address, else "". */
export function chooseRecordingAddress(uploaded: string | null | undefined, engineResult: unknown): string {
  if (usable(uploaded)) return uploaded
  return engineAudioUrl(engineResult)
}
