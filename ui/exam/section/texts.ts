// Messages of the spoken sections.
export const SECTION_TEXT = {
  promptDone: '音频播放完成，自动开始录音',
  promptFailed: '播放音频失败，请重试',
  waitForPrompt: '请等待测试音频播放完成后再开始录音',
  recordFailed: '录音操作失败，请重试',
  kitMissing: '智言SDK未加载，请刷新页面重试',
  micForbidden: '麦克风权限被拒绝: ',
  initFailed: '初始化失败: ',
  warningPrefix: '警告: ',
  evalError: '评测错误: ',
  noNetwork: '网络连接异常',
  engineFailed: '引擎初始化失败: ',
  recordDone: '录音完成',
  timeUp: '时间已到，录音自动停止',
  tooShort: '录音时间太短，请重试',
  resultNotReady: '评测结果未就绪，请稍后重试',
  submitFailedNext: '提交异常，继续下一题',
} as const
