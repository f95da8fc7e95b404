// The candidate shown in the side panel of the spoken sections.
import { computed } from 'vue'
import { useUserStore } from '@/core/stores/user'

export function useCandidate() {
  const user = useUserStore()
  return computed(() => {
    const info = user.userInfo
    const mock = typeof info.mock_exam_avatar === 'string' ? info.mock_exam_avatar : ''
    return { avatar: mock || info.avatar || '', nickname: info.name || '', ticket: info.examId || '' }
  })
}
