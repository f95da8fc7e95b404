// Saves a recording through the host, then uploads it with a backend-issued token.
import { invokeHost } from '@/core/host/bridge'
import { fetchUploadToken } from '../tokens/provider'
import { recordingFileName, type RecordingType } from './fileName'
import { UPLOAD_CONFIG, type UploadConfig } from './uploadConfig'

export interface SavedRecording {
  filePath: string
  [key: string]: unknown
}

export interface UploadRecord {
  localPath?: string
  remoteKey?: string
  size?: number
  hash?: string
  uploadHost?: string
  [key: string]: unknown
}

export interface PersistenceResult {
  saveResult: SavedRecording
  uploadResult: UploadRecord | null
  uploadError: Error | null
  uploadSkipped: boolean
}

export interface PersistDeps {
  invoke: <T>(name: string, args: Record<string, unknown>) => Promise<T>
  /** The token, and the upload endpoint when the issuing backend names one. */
  uploadToken: () => Promise<{ uploadToken: string; uploadHost?: string }>
  config: UploadConfig
  fileName: () => string
}

const defaultDeps: PersistDeps = {
  invoke: (name, args) => invokeHost(name, args),
  uploadToken: () => fetchUploadToken(),
  config: UPLOAD_CONFIG,
  fileName: () => recordingFileName(),
}

const asError = (failure: unknown): Error => (failure instanceof Error ? failure : new Error(String(failure)))

export async function persistRecording(file: Blob, recordingType: RecordingType, deps: Partial<PersistDeps> = {}): Promise<PersistenceResult> {
  const d = { ...defaultDeps, ...deps }
  const data = Array.from(new Uint8Array(await file.arrayBuffer()))
  const saveResult = await d.invoke<SavedRecording>('save_recording', { fileName: d.fileName(), data, recordingType })
  if (!d.config.bucket) return { saveResult, uploadResult: null, uploadError: null, uploadSkipped: true }
  try {
    const { uploadToken, uploadHost } = await d.uploadToken()
    const uploadResult = await d.invoke<UploadRecord>('upload_single_file_to_qiniu', {
      filePath: saveResult.filePath,
      uploadToken,
      accessKey: '',
      secretKey: '',
      bucket: d.config.bucket,
      uploadHost: uploadHost || d.config.uploadHost,
      keyPrefix: d.config.keyPrefix,
    })
    return { saveResult, uploadResult, uploadError: null, uploadSkipped: false }
  } catch (failure) {
    console.error('上传录音文件失败:', failure)
    return { saveResult, uploadResult: null, uploadError: asError(failure), uploadSkipped: false }
  }
}
