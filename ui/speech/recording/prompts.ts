// The spoken prompt before each exam step (files made at build time, see tools/prompts.mjs).
export const PROMPT_AUDIO = {
  testVoice: '/music/testplay.mp3',
  singleSyllable: '/music/SingleSyllable.mp3',
  multiSyllable: '/music/MultiSyllable.mp3',
  readEssay: '/music/ReadEssay.mp3',
  topicSpeaking: '/music/TopicSpeaking.mp3',
} as const

export type PromptKey = keyof typeof PROMPT_AUDIO
