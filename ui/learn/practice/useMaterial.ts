// The practice centre's material: tabs, selections, loads and groups. Loads
// are sequenced: an answer that arrives after a newer load started is dropped,
// so a late answer never fills another tab or replaces the groups the learner
// sees (the error book's word ids always belong to the groups on screen). A
// failed change of type, item or paper keeps the material and the selection
// as they were.
import { computed, ref } from 'vue'
import { toast } from '@/core/feedback/toast'
import { isRecord, type Envelope } from '@/core/http/types'
import * as api from './api'
import { clearJudgements, groupErrorBook, normalizeMaterial, standardRefText, type Cell, type ErrorEntry, type Group } from './material'
import { T, type TabKey } from './texts'

export type Id = string | number
export interface Option { id: Id; title: string }
export interface SoundCategory { sound: string; items: Array<{ id: Id; letter: string }> }

export const failureText = (res: Envelope<unknown> | null, failure: unknown, fallback: string): string =>
  res?.msg || (failure instanceof Error && failure.message) || fallback

const present = (id: Id | null | undefined): id is Id => id !== null && id !== undefined

/** `beforeChange` runs before anything on screen changes: the view cancels the attempt and playback there. */
export function usePracticeMaterial(beforeChange: () => void) {
  const tab = ref<TabKey>('tone')
  const loading = ref(false)
  // tone tab
  const types = ref<Option[]>([])
  const typeId = ref<Id | null>(null)
  const categories = ref<SoundCategory[]>([])
  const sound = ref('')
  const itemId = ref<Id | null>(null)
  const syllableKind = ref(1)
  const details = ref<Record<string, unknown>>({})
  // paper tabs
  const itemType = ref(1)
  const granularity = ref(3)
  const papers = ref<Option[]>([])
  const paperId = ref<Id | null>(null)
  // error tab: the whole book, or only what is due for review today
  const errorCategory = ref(1)
  const reviewOnly = ref(false)
  // groups
  const groups = ref<Group[]>([])
  const groupIndex = ref(0)
  const groupAudio = ref<string[]>([])
  const groupWordIds = ref<string[]>([])
  const groupTitles = ref<string[]>([])
  const groupMineAudio = ref<string[]>([])
  const cells = computed<Cell[]>(() => groups.value[groupIndex.value] ?? [])
  // audio addresses and the result flag of the current group
  const standardUrl = ref('')
  const mineUrl = ref('')
  const resultShown = ref(false)

  const article = computed(() => tab.value === 'read' || tab.value === 'speak' || (tab.value === 'error' && errorCategory.value === 3))
  const evalTestType = computed(() => {
    if (tab.value === 'tone') return syllableKind.value === 1 ? 1 : 2
    if (tab.value === 'contrast') return 5
    if (tab.value === 'follow') return itemType.value
    if (tab.value === 'read') return 3
    if (tab.value === 'speak') return 4
    return errorCategory.value
  })
  const listTestType = computed(() => (tab.value === 'contrast' ? 5 : tab.value === 'follow' ? itemType.value : tab.value === 'read' ? 3 : 4))
  const groupText = computed(() => cells.value.flat().map((c) => c.text).join(''))
  const itemsOfSound = computed(() => categories.value.find((c) => c.sound === sound.value)?.items ?? [])

  // Every load takes a ticket; only the newest load's answer is applied.
  let ticket = 0
  async function load<D>(request: () => Promise<Envelope<D>>, fallback: string, onSuccess: (data: D | undefined) => void): Promise<boolean> {
    const mine = ++ticket
    loading.value = true
    try {
      const res = await request()
      if (mine !== ticket) return false
      if (res.code === 1) {
        onSuccess(res.data)
        return true
      }
      toast.error(failureText(res, null, fallback))
    } catch (failure) {
      if (mine === ticket) toast.error(failureText(null, failure, fallback))
    } finally {
      if (mine === ticket) loading.value = false
    }
    return false
  }

  function clearAll(): void {
    resultShown.value = false
    mineUrl.value = ''
    clearJudgements(groups.value)
  }

  function setMaterial(list: Group[], audio: string[] = []): void {
    groups.value = list
    groupIndex.value = 0
    groupAudio.value = audio
    groupWordIds.value = []
    groupTitles.value = []
    groupMineAudio.value = []
    standardUrl.value = audio[0] ?? ''
    clearAll()
  }

  async function fetchStandardAudio(): Promise<void> {
    if (standardUrl.value || cells.value.length === 0) return
    const forGroup = cells.value
    try {
      const res = await api.standardAudioOf(groupText.value, evalTestType.value, article.value ? 1 : 0, standardRefText(forGroup))
      const url = res.code === 1 ? res.data?.standard_audio : ''
      // the learner may have moved on meanwhile
      if (typeof url === 'string' && url && cells.value === forGroup && !standardUrl.value) standardUrl.value = url
    } catch {
      // the button simply stays disabled
    }
  }

  // ---- tone tab ----
  async function loadTypes(): Promise<void> {
    let chosen: Id | null = null
    await load(api.typeList, T.typeListFailed, (data) => {
      const list = Array.isArray(data) ? data.filter(isRecord).map((t) => ({ id: t.id as Id, title: String(t.title ?? '') })) : []
      types.value = list
      if (!present(typeId.value) && list.length > 0) chosen = list[0]!.id
    })
    if (present(chosen)) await chooseType(chosen)
  }

  async function chooseType(id: Id | null): Promise<void> {
    beforeChange()
    let first: Id | null = null
    const ok = await load(() => api.pronounceList(id), T.pronounceListFailed, (data) => {
      const lists = Array.isArray(data?.lists) ? data.lists.filter(isRecord) : []
      typeId.value = id
      categories.value = lists.map((c) => ({
        sound: String(c.sound ?? ''),
        items: Array.isArray(c.items) ? c.items.filter(isRecord).map((i) => ({ id: i.id as Id, letter: String(i.letter ?? '') })) : [],
      }))
      const category = categories.value[0]
      sound.value = category?.sound ?? ''
      first = category?.items[0]?.id ?? null
    })
    if (ok && present(first)) await chooseItem(first)
  }

  async function chooseSound(value: string): Promise<void> {
    const first = categories.value.find((c) => c.sound === value)?.items[0]
    if (!first) return
    const ok = await chooseItem(first.id)
    if (ok) sound.value = value
  }

  async function chooseItem(id: Id): Promise<boolean> {
    beforeChange()
    return load(() => api.pronounceDetail(id), T.pronounceDetailFailed, (data) => {
      itemId.value = id
      details.value = isRecord(data?.details) ? data.details : {}
      syllableKind.value = 1
      buildToneMaterial()
    })
  }

  function buildToneMaterial(): void {
    const d = details.value
    const source = syllableKind.value === 1 ? d.monosyllable : d.polysyllabic
    setMaterial([normalizeMaterial(isRecord(source) ? source.words : undefined)])
    standardUrl.value = ''
    void fetchStandardAudio()
  }

  function chooseKind(kind: number): void {
    beforeChange()
    syllableKind.value = kind
    buildToneMaterial()
  }

  // ---- paper tabs ----
  async function loadPapers(): Promise<boolean> {
    let first: Id | null = null
    const ok = await load(() => api.paperList(listTestType.value), T.paperListFailed, (data) => {
      papers.value = Array.isArray(data?.lists) ? data.lists.filter(isRecord).map((p) => ({ id: p.id as Id, title: String(p.title ?? '') })) : []
      first = papers.value[0]?.id ?? null
      paperId.value = first
    })
    if (ok && present(first)) await loadPaper(first)
    return ok
  }

  async function loadPaper(id: Id | null = paperId.value, readingType = granularity.value): Promise<boolean> {
    beforeChange()
    const ok = await load(() => api.paperDetails(id, listTestType.value, readingType), T.paperFailed, (data) => {
      paperId.value = id
      granularity.value = readingType
      const content = Array.isArray(data?.content) ? data.content.filter(isRecord) : []
      setMaterial(content.map((g) => normalizeMaterial(g.content)), content.map((g) => (typeof g.audio === 'string' ? g.audio : '')))
    })
    if (ok) void fetchStandardAudio()
    return ok
  }

  async function chooseItemType(value: number): Promise<void> {
    const before = itemType.value
    itemType.value = value
    if (!(await loadPapers())) itemType.value = before
  }

  // ---- error tab ----
  async function loadErrorBook(category = errorCategory.value, dueOnly = reviewOnly.value): Promise<void> {
    beforeChange()
    const ok = await load(() => api.fallibleList(category, dueOnly), T.errorBookFailed, (data) => {
      const entries = (Array.isArray(data?.lists) ? data.lists.filter(isRecord) : []) as unknown as ErrorEntry[]
      const grouped = groupErrorBook(entries, category)
      errorCategory.value = category
      reviewOnly.value = dueOnly
      setMaterial(grouped.map((g) => g.cells))
      standardUrl.value = ''
      groupWordIds.value = grouped.map((g) => g.wordIds)
      groupTitles.value = grouped.map((g) => g.sourceTitle)
      groupMineAudio.value = grouped.map((g) => g.mineAudio)
      mineUrl.value = groupMineAudio.value[0] ?? ''
      if (entries.length === 0) toast.info(dueOnly ? T.nothingDue : T.errorBookEmpty)
    })
    if (ok) void fetchStandardAudio()
  }

  // ---- tabs and groups ----
  async function enterTab(key: TabKey): Promise<void> {
    if (key === tab.value) return
    beforeChange()
    ticket++ // answers of the old tab's loads are stale now
    loading.value = false
    setMaterial([])
    standardUrl.value = ''
    tab.value = key
    if (key === 'tone') {
      if (types.value.length === 0 || !present(typeId.value)) await loadTypes()
      else if (present(itemId.value)) await chooseItem(itemId.value)
      else await chooseType(typeId.value)
    } else if (key === 'error') {
      await loadErrorBook()
    } else {
      papers.value = []
      paperId.value = null
      if (key === 'follow') itemType.value = 1
      if (key === 'read') granularity.value = 3
      if (key === 'speak') granularity.value = 1
      await loadPapers()
    }
  }

  function moveTo(index: number): void {
    if (index < 0 || index >= groups.value.length) return
    beforeChange()
    groupIndex.value = index
    if (tab.value === 'error') {
      mineUrl.value = groupMineAudio.value[index] ?? ''
      standardUrl.value = ''
      resultShown.value = false
    } else {
      standardUrl.value = groupAudio.value[index] ?? ''
      clearAll()
    }
    void fetchStandardAudio()
  }

  return {
    tab, loading, types, typeId, categories, sound, itemId, syllableKind, details, itemType, granularity, papers, paperId,
    errorCategory, reviewOnly, groups, groupIndex, groupWordIds, groupTitles, cells, standardUrl, mineUrl, resultShown,
    article, evalTestType, groupText, itemsOfSound,
    clearAll, loadTypes, chooseType, chooseSound, chooseItem, chooseKind, loadPapers, loadPaper, chooseItemType, loadErrorBook, enterTab, moveTo,
    fetchStandardAudio,
  }
}

export type PracticeMaterial = ReturnType<typeof usePracticeMaterial>
