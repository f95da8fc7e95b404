// The kit's own status codes and texts (its own failures; the service sends
// its codes and messages itself).
export const KIT_STATUS = {
  unreachable: [10001, '无法连接评测服务'],
  connectTimeout: [10002, '连接评测服务超时'],
  resultTimeout: [10003, '等待评测结果超时'],
  missingLangType: [10004, '缺少评测语言类型 langType'],
  missingMode: [10005, '缺少评测模式 mode'],
  connectionLost: [10006, '与评测服务的连接已断开'],
  busy: [10007, '上一次评测尚未结束'],
  noCrypto: [10008, '当前页面无法计算签名（需要安全上下文）'],
  badAnswer: [10009, '评测服务的应答无法识别'],
  stoppedBeforeRecording: [10010, '麦克风尚未打开，录音已停止'],
  noToken: [10011, '未能获取评测访问令牌'],
};

export const MIC_TEXTS = {
  noRecorder: '录音组件未加载',
  refused: '麦克风权限被拒绝',
  failed: '录音启动失败',
  closedWhileOpening: '麦克风打开前录音已结束',
};

export const LOG_PREFIX = '[ZyEngine]';
