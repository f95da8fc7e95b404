// Texts of the device checks.
import { formatMmSs } from '../timing'

export const AUDITION_TEXT = {
  wearHeadset: '请佩戴好您的耳机',
  startAudition: '开始试音',
  instruction: '现在开始试音，请在“嘟”的一声后，朗读下面的句子',
  preparing: '正在准备麦克风…',
  playing: '正在播放提示音，请留意耳机音量',
  finishing: '试音完成，正在进入考试…',
  micError: '无法访问麦克风，请检查设备与权限设置后返回重试',
  micToast: '无法访问麦克风，请检查权限设置',
  noPaper: '未找到可用试卷，请检查网络后点击重试',
  paperFailed: '获取试卷信息失败，请重试',
  retry: '重 试',
  modePlaying: '放音',
  modeAudition: '试音',
} as const

export const sentenceToRead = (name: string, examId: string): string => `我叫${name || '—'}，我的准考证号是${examId || '无'}`

export const recordingStatus = (elapsed: number, total: number): string =>
  `正在录音 ${formatMmSs(elapsed)} / ${formatMmSs(total)}，请朗读上面的句子`
