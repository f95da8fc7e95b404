// After a final result: save and upload the answer, keep its public address,
// tell the learner about trouble, and always let the screen go on.
import { toast } from '@/core/feedback/toast'
import { uploadedAddress } from './address'
import type { RecordingType } from './fileName'
import { persistRecording, type PersistenceResult } from './persist'
import { RECORDING_TEXT } from './texts'

export interface SavedAnswer {
  address: string
  result: PersistenceResult | null
}

export async function saveAnswer(
  file: Blob,
  recordingType: RecordingType,
  persist: typeof persistRecording = persistRecording,
): Promise<SavedAnswer> {
  try {
    const result = await persist(file, recordingType)
    if (result.uploadError) toast.warning(RECORDING_TEXT.uploadFailed)
    return { address: uploadedAddress(result.uploadResult), result }
  } catch (e) {
    console.error('保存录音失败:', e)
    toast.error(RECORDING_TEXT.saveFailed)
    return { address: '', result: null }
  }
}
