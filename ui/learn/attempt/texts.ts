// How an attempt that ended by itself is told to the learner (status line of
// practice, special and daily practice).
export const ATTEMPT_TEXTS = {
  micUnavailable: '麦克风不可用，本次录音已结束，请检查麦克风后重新开始',
  networkLost: '网络异常，本次录音已结束，请检查网络后重新开始',
  engineFailed: '评测出错，本次录音已结束，请重新开始',
  judgeFailed: '网络异常，本次评测未完成，请重新开始',
} as const
