export const RECORDING_TEXT = {
  uploadFailed: '录音已保存到本地，远端上传失败',
  saveFailed: '保存录音失败，请重试',
} as const
