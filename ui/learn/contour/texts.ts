// Texts of the syllable feedback.
export const FEEDBACK_TEXTS = {
  title: '读错/读不准的字：红线是你的音高，蓝色虚线是标准声调（1 低 · 5 高）',
  one: '红线是你的音高，蓝色虚线是标准声调（1 低 · 5 高）',
  dialogTitle: '这个字的声调',
  notJudged: '这个字还没有评测结果，读一遍后可查看你的声调',
  mine: '我的这个字',
  standard: '标准读音',
  noClip: '暂无这个字的录音片段',
  clipFailed: '录音片段播放失败',
  noStandard: '暂无示范发音',
  standardFailed: '示范发音播放失败',
} as const
