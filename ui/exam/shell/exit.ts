// Leaving the exam from any of its screens, after the confirmation.
import type { Router } from 'vue-router'
import { confirmWarning, toast } from '@/core/feedback/toast'
import { setFullscreen } from '@/core/platform/window'
import { useExamStore } from '../store'
import { SHELL_TEXT } from './texts'

export async function leaveFullscreen(): Promise<void> {
  try {
    await setFullscreen(false)
    console.log('已退出全屏模式')
  } catch (e) {
    console.error('退出全屏失败:', e)
  }
}

export async function enterFullscreen(): Promise<void> {
  try {
    await setFullscreen(true)
    console.log('已进入全屏模式')
  } catch (e) {
    console.error('进入全屏失败:', e)
  }
}

/** Asks "退出确认"; on confirmation leaves full screen, resets the exam and goes home. */
export async function confirmExitExam(router: Router): Promise<boolean> {
  if (!(await confirmWarning(SHELL_TEXT.exitMessage, SHELL_TEXT.exitTitle))) return false
  await leaveFullscreen()
  useExamStore().resetExam()
  await router.push('/')
  toast.info(SHELL_TEXT.exited)
  return true
}
