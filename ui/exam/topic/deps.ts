// The real outside world of the topic section.
import type { Router } from 'vue-router'
import { confirmWarning } from '@/core/feedback/toast'
import { sectionDeps } from '../section/deps'
import { examApi } from '../submission/api'
import type { TopicDeps } from './controller'

export function topicDeps(router: Router): TopicDeps {
  return {
    ...sectionDeps(router, 'topicSpeaking'),
    confirm: confirmWarning,
    analysis: {
      analyze: (body) => examApi.aiAnalyze(body),
      sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      now: () => Date.now(),
    },
  }
}
