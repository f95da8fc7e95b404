// Texts of the exam sign-in, identity check and candidate check.
export const ENTRY_TEXT = {
  boxHeading: '请填写您的个人信息',
  nameLabel: '姓　　名',
  ticketLabel: '准考证号',
  empty: '—',
  signInNote: '说明：此准考证随机生成，无法修改',
  exit: '退出',
  enter: '进入考场',
  entering: '即将进入验证环节',
  faceText: '正式测试中将使用人脸识别登录',
  next: '下一步',
  checkHeading: '请仔细核对您的个人信息',
  checkSubHeading: '准考证',
  ticketEmpty: '无',
  checkNote: '说明：此准考证非正式考试准考证，仅作为示例',
  confirm: '确定',
  confirmHint: '如信息无误，单击“确定”按钮继续',
} as const
